/*
 * Turns an image file into a rounded square pixmap. rowThumbnail() checks the file, looks in
 * QPixmapCache for a picture and then for a failure marker, and calls decodeThumbnail() only when
 * neither is there. The decoder crops, scales and rounds in device pixels and returns a null image
 * on failure, which the caller records as a marker.
 */
#include "RowThumbnail.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace stashbin {

namespace {

QImage decodeThumbnail(const QString& path, int pixels, qreal radius) {
    QImageReader reader(path);
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return {};
    }
    // The crop below finds a pixel by byte offset, so pixels must fill whole bytes; a palette
    // would also be lost, as the view is built from raw bytes.
    if (image.depth() < 8 || image.format() == QImage::Format_Indexed8) {
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    // The centre square, viewed in place rather than copied: for a 4K
    // screenshot this saves a 20 MB copy.
    const int side = std::min(image.width(), image.height());
    const int left = (image.width() - side) / 2;
    const int top = (image.height() - side) / 2;
    // The view keeps the full image's line stride and owns no pixels, so `image` must outlive it;
    // both branches below make their own copy. For 3840x2160 at 32 bits, side is 2160, left 840
    // and the offset 3360 bytes.
    const QImage square(image.constBits() + static_cast<qsizetype>(top) * image.bytesPerLine() +
                            static_cast<qsizetype>(left) * image.depth() / 8,
                        side, side, image.bytesPerLine(), image.format(), nullptr, nullptr);
    // A fast pass down to a few times the target keeps the smooth pass cheap
    // for huge images without visible loss.
    QImage scaled = side > pixels * 4 ? square.scaled(pixels * 4, pixels * 4, Qt::IgnoreAspectRatio,
                                                      Qt::FastTransformation)
                                      : square.copy();
    scaled = scaled.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage rounded(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter painter(&rounded);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Painting the picture as a brush lets antialiasing smooth the rounded corners.
    painter.setBrush(QBrush(scaled));
    painter.drawRoundedRect(QRectF(0, 0, pixels, pixels), radius, radius);
    return rounded;
}

}  // namespace

QPixmap rowThumbnail(const std::optional<QString>& path, int side, qreal radius,
                     qreal devicePixelRatio) {
    if (!path || path->isEmpty()) {
        return {};
    }
    const QFileInfo info(*path);
    if (!info.isFile()) {
        return {};
    }
    // Side 24 at ratio 1.5 gives 36 pixels; the minimum of 1 avoids an empty image.
    const int pixels = std::max(1, qRound(side * devicePixelRatio));
    const QString key = QStringLiteral("stashbin-thumb|%1|%2|%3|%4|%5")
                            .arg(*path)
                            .arg(info.size())
                            .arg(info.lastModified().toMSecsSinceEpoch())
                            .arg(pixels)
                            .arg(radius);
    const QString failedKey = key + QStringLiteral("|failed");
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        // The key holds the pixel count, not the ratio, so the ratio is set on each return.
        pixmap.setDevicePixelRatio(devicePixelRatio);
        return pixmap;
    }
    if (QPixmapCache::find(failedKey, &pixmap)) {
        return {};
    }
    const QImage image = decodeThumbnail(*path, pixels, radius * devicePixelRatio);
    if (image.isNull()) {
        // A one-pixel marker: QPixmapCache holds only pixmaps.
        QPixmap marker(1, 1);
        marker.fill(Qt::transparent);
        QPixmapCache::insert(failedKey, marker);
        return {};
    }
    pixmap = QPixmap::fromImage(image);
    QPixmapCache::insert(key, pixmap);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace stashbin
