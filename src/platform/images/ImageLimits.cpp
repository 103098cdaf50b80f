/*
 * Judges an image by its header alone and turns every refusal into the same invalid QSize, so
 * isValid() is the one test a caller needs.
 */
#include "ImageLimits.h"

#include <QImage>
#include <QImageReader>

#include <algorithm>

namespace stashbin {

QSize checkedImageSize(QImageReader& reader) {
    if (!reader.canRead()) {
        return {};
    }
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > kMaxImageSide ||
        size.height() > kMaxImageSide) {
        return {};
    }
    const QImage::Format format = reader.imageFormat();
    const int bitsPerPixel =
        format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    const std::int64_t bytesPerPixel = std::max(4, bitsPerPixel / 8);
    // Multiplied in 64 bits: 16384 by 16384 at 4 bytes is 1 GiB, refused, while 8192 by 8192 is
    // exactly 256 MiB, accepted.
    if (std::int64_t{size.width()} * size.height() * bytesPerPixel > kMaxDecodedImageBytes) {
        return {};
    }
    return size;
}

}  // namespace stashbin
