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

// Whether `bytes` are a PNG that is kept and given back exactly as it is:
// the signature, a well-formed IHDR first (width and height from 1 to
// 2^31-1) and the chunks up to IEND. The pixel size is not limited, since
// nothing here decodes: the capture stores such data as it came and the
// copy-back publishes it, so a full-page screenshot far over the decode limits
// of ImageLimits.h is both recorded and usable. Only a decode (conversion,
// thumbnail) is bound by those limits.
bool isPassThroughPng(const QByteArray& bytes);

}  // namespace stashbin
