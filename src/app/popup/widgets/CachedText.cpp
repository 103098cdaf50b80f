/*
 * Draws a line of text by way of a pixmap in QPixmapCache, so that a repeated draw costs a lookup
 * and a blit. A miss turns the text into one line, elides and measures it, and renders it on a
 * transparent pixmap with padding at both sides. Hit or miss, the advance is then worked out from
 * the pixmap's width, and the alignment places the text, not the padding, in the rectangle.
 */
#include "CachedText.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

namespace stashbin {

namespace {

// Replaces one character by one space, so the length stays the same and "\r\n" becomes two spaces.
QString oneLine(QString text) {
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = u' ';
        }
    }
    return text;
}

}  // namespace

int drawCachedText(QPainter* painter, const QRect& rect, int flags, const QString& text,
                   const QFont& font, const QColor& color, Qt::TextElideMode elide) {
    if (text.isEmpty() || rect.width() <= 0) {
        return 0;
    }
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Without eliding the width has no influence on the picture, so -1 lets rectangles of
    // different widths share one pixmap.
    const int width = elide == Qt::ElideNone ? -1 : rect.width();
    // The text goes in last: a "%1" inside it would otherwise be filled by a later arg().
    const QString key = QStringLiteral("stashbin-text|%1|%2|%3|%4|%5")
                            .arg(font.key())
                            .arg(color.rgba(), 8, 16)
                            .arg(ratio)
                            .arg(width)
                            .arg(text);
    // Height and padding come from the font's own metrics, which need no glyph.
    const QFontMetrics metrics(font);
    const int height = metrics.height();
    // Room around the advance for glyphs that reach past it (emoji, italics).
    const int pad = std::max(2, height / 4);

    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        QString line = oneLine(text);
        if (elide != Qt::ElideNone) {
            line = metrics.elidedText(line, elide, rect.width());
        }
        const int advance = metrics.horizontalAdvance(line);
        pixmap = QPixmap(QSize(advance + 2 * pad, height) * ratio);
        // Set before painting, so that the text painter works in device-independent units.
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter textPainter(&pixmap);
        textPainter.setRenderHint(QPainter::TextAntialiasing);
        textPainter.setFont(font);
        textPainter.setPen(color);
        textPainter.drawText(QPointF(pad, metrics.ascent()), line);
        textPainter.end();
        QPixmapCache::insert(key, pixmap);
    }
    // A hit has measured nothing, so the advance comes back from the pixmap: 48 wide with a pad of
    // 4 means 40.
    const int fullWidth = qRound(pixmap.width() / ratio);
    const int advance = fullWidth - 2 * pad;

    // The pad hangs out to the left, so that the text itself starts at the edge.
    int x = rect.left() - pad;
    if (flags & Qt::AlignRight) {
        // QRect::right() is left + width - 1, hence the + 1. For a rectangle from 0, 100 wide, an
        // advance of 40 and a pad of 4, x is 56 and the text runs from 60 to 100.
        x = rect.right() + 1 - advance - pad;
    } else if (flags & Qt::AlignHCenter) {
        x = rect.left() + (rect.width() - fullWidth) / 2;
    }
    // Vertical centring is the default when neither top nor bottom is asked for.
    int y = rect.top() + (rect.height() - height) / 2;
    if (flags & Qt::AlignTop) {
        y = rect.top();
    } else if (flags & Qt::AlignBottom) {
        y = rect.bottom() + 1 - height;
    }
    painter->drawPixmap(QPoint(x, y), pixmap);
    return advance;
}

}  // namespace stashbin
