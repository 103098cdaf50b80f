#pragma once

#include <QFont>
#include <QIconEngine>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace stashbin {

// An icon that is one emoji, drawn in colour with the Noto Color Emoji font at
// whatever size the icon is asked for (the tray decides the size of its
// icons). The glyph is rendered once, large, trimmed to its visible pixels,
// and scaled down smoothly to each requested size, keeping its aspect ratio
// and centred. When the font is missing, Qt's font fallback draws whatever
// glyph it finds for the character. With `opacity` below 1 the glyph is
// drawn that much fainter (a dimmed icon for a paused state).
//
// Main thread only (it paints with QPainter on QImage/QPixmap).
class EmojiIconEngine final : public QIconEngine {
public:
    explicit EmojiIconEngine(QString emoji, qreal opacity = 1.0);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

    // The emoji at `size` device pixels: transparent around the glyph.
    QImage render(const QSize& size) const;

private:
    QImage masterGlyph() const;

    QString emoji_;
    qreal opacity_;
    mutable QImage master_;  // the large trimmed rendering, made on first use
};

}  // namespace stashbin
