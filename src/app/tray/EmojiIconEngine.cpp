/*
 * Renders one emoji to an image and serves it at the sizes asked for. Both paint() and pixmap() go
 * through render(), which scales the trimmed image kept by masterGlyph() and applies the opacity
 * only then, so the kept image stays at full strength. The icon's mode and state are ignored here.
 */
#include "EmojiIconEngine.h"

#include <QPainter>

#include <algorithm>
#include <utility>

namespace stashbin {

namespace {

// Noto Color Emoji carries 136-pixel bitmaps; rendering near that size and
// scaling down gives a sharp icon at every tray size.
constexpr int kMasterPixels = 136;

}  // namespace

EmojiIconEngine::EmojiIconEngine(QString emoji, qreal opacity)
    : emoji_(std::move(emoji)), opacity_(opacity) {}

QImage EmojiIconEngine::masterGlyph() const {
    // A rendering that left no visible pixel is kept as a null image, so the next call tries
    // again.
    if (!master_.isNull()) {
        return master_;
    }
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(kMasterPixels);
    // At 272 by 272 pixels, the canvas leaves a margin for a glyph that reaches beyond the font's
    // nominal 136.
    QImage canvas(kMasterPixels * 2, kMasterPixels * 2, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setFont(font);
        painter.drawText(canvas.rect(), Qt::AlignCenter, emoji_);
    }
    // Trim to the pixels the glyph actually covers.
    int left = canvas.width();
    int top = canvas.height();
    int right = -1;
    int bottom = -1;
    for (int y = 0; y < canvas.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
        for (int x = 0; x < canvas.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // Both corners belong to the rectangle: left 60 and right 199 give a width of 140. `right` is
    // still -1 when no pixel was covered.
    master_ = right < 0 ? QImage() : canvas.copy(QRect(QPoint(left, top), QPoint(right, bottom)));
    return master_;
}

QImage EmojiIconEngine::render(const QSize& size) const {
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    const QImage glyph = masterGlyph();
    if (glyph.isNull() || size.isEmpty()) {
        return result;
    }
    const QImage scaled = glyph.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter painter(&result);
    painter.setOpacity(opacity_);
    // A glyph scaled to 22 by 20 for a 22 by 22 icon is drawn at (0, 1).
    painter.drawImage((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2,
                      scaled);
    return result;
}

void EmojiIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) {
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    // Rendered in device pixels: a 22 by 22 rect at ratio 2 needs a 44 by 44 image, which the
    // ratio set next maps back onto the rect.
    QImage image = render(rect.size() * ratio);
    image.setDevicePixelRatio(ratio);
    painter->drawImage(rect, image);
}

QPixmap EmojiIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
    return QPixmap::fromImage(render(size));
}

QIconEngine* EmojiIconEngine::clone() const {
    // The copy shares a glyph already rendered, since copies of a QImage share their pixels until
    // one is changed.
    return new EmojiIconEngine(*this);
}

QString EmojiIconEngine::key() const {
    return QStringLiteral("stashbin-emoji");
}

}  // namespace stashbin
