#include "RowThumbnail.h"

#include "ImageLimits.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace stashbin {

QImage renderRowThumbnail(const QByteArray& encoded, int pixels, qreal radius) {
    if (pixels <= 0) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(encoded);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = checkedImageSize(reader);
    if (!size.isValid()) {
        return {};
    }
    // JPEG decodes scaled down for real (Qt's PNG handler, which claims the
    // option too, decodes in full and then scales smoothly, the costliest
    // way). Twice the target on the short side keeps the final pass sharp.
    const int shortSide = std::min(size.width(), size.height());
    const int wanted = pixels * 2;
    if (shortSide > wanted && reader.format() == "jpeg") {
        const double factor = double(wanted) / shortSide;
        reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * factor))),
                                   std::max(1, int(std::lround(size.height() * factor)))));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return {};
    }
    if (image.depth() < 8 || image.format() == QImage::Format_Indexed8) {
        image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    // The centre square, viewed in place rather than copied.
    const int side = std::min(image.width(), image.height());
    const int left = (image.width() - side) / 2;
    const int top = (image.height() - side) / 2;
    const QImage square(image.constBits() + static_cast<qsizetype>(top) * image.bytesPerLine() +
                            static_cast<qsizetype>(left) * image.depth() / 8,
                        side, side, image.bytesPerLine(), image.format(), nullptr, nullptr);
    // A fast pass down to a few times the target keeps the smooth pass cheap
    // for a format decoded at full size.
    QImage scaled = side > pixels * 4 ? square.scaled(pixels * 4, pixels * 4, Qt::IgnoreAspectRatio,
                                                      Qt::FastTransformation)
                                      : square.copy();
    scaled = scaled.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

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

}  // namespace stashbin
