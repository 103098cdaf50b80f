#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace stashbin::testing {

// A small image whose pixels all differ, so a decoded copy proves every pixel.
inline QImage patternImage(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.setPixel(
                x, y,
                qRgba((x * 37 + seed) % 256, (y * 53 + seed) % 256, (x * y + seed * 7) % 256, 255));
        }
    }
    return image;
}

// `image` encoded in `format` ("png", "tiff", "bmp").
inline QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The pixels of decoded image bytes, in one format so that copies compare.
inline QImage decodedPixels(const QByteArray& bytes) {
    return QImage::fromData(bytes).convertToFormat(QImage::Format_ARGB32);
}

}  // namespace stashbin::testing
