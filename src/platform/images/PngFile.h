#pragma once

#include <QByteArray>

namespace stashbin {

// What the PNG format itself says about a file's bytes, without decoding it.
//
// Threads: stateless; any thread.

// Whether `bytes` start with the PNG signature.
bool hasPngSignature(const QByteArray& bytes);

// Whether PNG data holds its chunks up to IEND. Walks the chunk lengths only
// (no inflating, no CRC): what it catches is a file cut short, the damage a
// crash or a full disk leaves. False for data without the signature.
bool pngIsComplete(const QByteArray& bytes);

}  // namespace stashbin
