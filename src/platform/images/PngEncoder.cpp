/*
 * Tries the pass-through before the size check, so the decode limits never refuse a PNG that needs
 * no decoding; what remains is decoded and re-encoded through in-memory buffers.
 */
#include "PngEncoder.h"

#include "ImageLimits.h"
#include "PngFile.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace stashbin {

QByteArray PngEncoder::toPng(const QByteArray& imageData) {
    if (isPassThroughPng(imageData)) {
        return imageData;
    }
    QBuffer input;
    input.setData(imageData);
    QImageReader reader(&input);
    // Must come before read(), which allocates the pixels the header claims.
    if (!checkedImageSize(reader).isValid()) {
        return {};
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    QByteArray png;
    QBuffer output(&png);
    output.open(QIODevice::WriteOnly);
    QImageWriter writer(&output, "png");
    if (!writer.write(image)) {
        return {};
    }
    return png;
}

}  // namespace stashbin
