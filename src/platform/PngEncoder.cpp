/*
 * Converts encoded image bytes to PNG, returning existing PNG input unchanged and an empty array
 * when the size check, decoding or encoding fails.
 */
#include "PngEncoder.h"

#include "ImageLimits.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

namespace stashbin {
namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

}  // namespace

QByteArray PngEncoder::toPng(const QByteArray& imageData) {
    // The literal's closing NUL is left out: sizeof gives 9, so 8 signature bytes are compared.
    if (imageData.startsWith(QByteArrayView(kPngSignature, sizeof kPngSignature - 1))) {
        return imageData;
    }
    QBuffer input;
    input.setData(imageData);
    QImageReader reader(&input);
    // Checked before read(), so an image with no valid size is never decoded.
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
