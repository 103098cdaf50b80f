/*
 * Turns encoded image bytes into a small square picture with rounded corners. The size is read
 * from the header first, then a region is decoded close to the wanted size, and a last smooth pass
 * scales and rounds it. PNG bytes go to the row-by-row decoder when it accepts their header and to
 * QImageReader otherwise; the size query and the decode test this the same way, so they agree on
 * what is decodable. No state is kept between calls, and a failure travels down the chain as an
 * invalid size or a null image.
 */
#include "RowThumbnail.h"

#include "ImageLimits.h"
#include "PngFile.h"
#include "ReducedPng.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace stashbin {

namespace {

// `region` of `image`, viewed in place rather than copied; valid while
// `image` is.
QImage viewOf(const QImage& image, const QRect& region) {
    // Bounds are not checked, and pixels must fill whole bytes: a left edge of 10 at 32 bits a
    // pixel skips 40 bytes. The source's stride is kept so that each row starts in the right
    // place.
    return QImage(image.constBits() + static_cast<qsizetype>(region.top()) * image.bytesPerLine() +
                      static_cast<qsizetype>(region.left()) * image.depth() / 8,
                  region.width(), region.height(), image.bytesPerLine(), image.format(), nullptr,
                  nullptr);
}

// `image` brought down to `size`: a fast pass to a few times the target keeps
// the smooth pass cheap for a large picture.
QImage scaledDown(const QImage& image, const QSize& size) {
    if (image.size() == size) {
        // A deep copy, because `image` may be a view of pixels that die with the caller's frame.
        return image.copy();
    }
    const QSize rough = size * 4;
    // Both sides must exceed the rough size, or the fast pass would enlarge one. For a 128x128
    // target, 2000x2000 drops to 512x512 first, while 500x500 goes straight to the smooth pass.
    const QImage near = image.width() > rough.width() && image.height() > rough.height()
                            ? image.scaled(rough, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                            : image;
    return near.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QSize decodableImageSize(const QByteArray& encoded) {
    if (hasPngSignature(encoded)) {
        if (const QSize size = reducedPngSize(encoded); size.isValid()) {
            return size;
        }
    }
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return checkedImageSize(reader);
}

QImage decodeImageRegion(const QByteArray& encoded, const QRect& region, QSize size) {
    if (hasPngSignature(encoded) && reducedPngSize(encoded).isValid()) {
        return decodeReducedPng(encoded, region, size);  // null when damaged past the header
    }
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize full = checkedImageSize(reader);
    const QRect area = region & QRect(QPoint(0, 0), full);
    if (!full.isValid() || area.isEmpty() || size.isEmpty()) {
        return {};
    }
    size = size.boundedTo(area.size());
    // JPEG decodes clipped and scaled down for real (Qt's PNG handler, which
    // claims the options too, decodes in full and then scales smoothly, the
    // costliest way). Twice the target keeps the final pass sharp.
    QRect inImage = area;
    if (reader.format() == "jpeg") {
        reader.setClipRect(area);
        // The larger ratio keeps both sides at twice the target or more. A 4000x3000 area for
        // 256x192 gives 0.128, so 512x384 is decoded.
        const double factor = std::min(1.0, 2.0 * std::max(double(size.width()) / area.width(),
                                                           double(size.height()) / area.height()));
        if (factor < 1.0) {
            reader.setScaledSize(QSize(std::max(1, int(std::lround(area.width() * factor))),
                                       std::max(1, int(std::lround(area.height() * factor)))));
        }
        // The clip has already cut the picture to the region, so a null rectangle here stands for
        // the whole decoded image.
        inImage = QRect();
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return {};
    }
    // viewOf() needs whole-byte pixels and carries no colour table over.
    if (image.depth() < 8 || image.format() == QImage::Format_Indexed8) {
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    if (inImage.isNull()) {
        inImage = image.rect();
    }
    // Keeps the view inside the pixels really decoded, whatever the header announced.
    inImage &= image.rect();
    if (inImage.isEmpty()) {
        return {};
    }
    return scaledDown(viewOf(image, inImage), size.boundedTo(inImage.size()));
}

QImage roundRowThumbnail(const QImage& picture, int pixels, qreal radius) {
    if (picture.isNull() || pixels <= 0) {
        return {};
    }
    const int side = std::min(picture.width(), picture.height());
    const QRect square((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
    const QImage scaled =
        viewOf(picture, square)
            .scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage rounded(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(scaled));
    painter.drawRoundedRect(QRectF(0, 0, pixels, pixels), radius, radius);
    painter.end();
    return rounded;
}

QImage renderRowThumbnail(const QByteArray& encoded, int pixels, qreal radius) {
    if (pixels <= 0) {
        return {};
    }
    const QSize size = decodableImageSize(encoded);
    if (!size.isValid()) {
        return {};
    }
    const int side = std::min(size.width(), size.height());
    const QRect square((size.width() - side) / 2, (size.height() - side) / 2, side, side);
    // A 1000x600 image for 40 pixels gives a 600 square at x 200, decoded to 80; a side of 50
    // stays 50.
    const int decoded = std::min(side, pixels * 2);
    return roundRowThumbnail(decodeImageRegion(encoded, square, QSize(decoded, decoded)), pixels,
                             radius);
}

}  // namespace stashbin
