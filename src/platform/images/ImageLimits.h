#pragma once

#include <QSize>

#include <cstdint>

class QImageReader;

namespace stashbin {

// The largest image Stashbin decodes: to convert a copied image to PNG, for a
// thumbnail, or for the check before a copy-back. A few kilobytes of an image
// file can claim a picture of gigabytes, so the header is read and judged
// before any pixel is.
//
// Threads: stateless; any thread (the capture thread and the popup's workers
// use it).
inline constexpr int kMaxImageSide = 16384;
inline constexpr std::int64_t kMaxDecodedImageBytes = std::int64_t{256} << 20;

// The size `reader`'s header announces when it names an image format Qt can
// read and a size within both limits (counting at least 4 bytes a pixel, what
// drawing needs); an invalid size otherwise (no or unknown format, no size in
// the header, too large). Reads the header only.
QSize checkedImageSize(QImageReader& reader);

}  // namespace stashbin
