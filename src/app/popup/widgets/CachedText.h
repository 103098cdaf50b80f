#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QPainter;

namespace stashbin {

// Draws one line of text through a pixmap kept in QPixmapCache per text, font,
// colour, scale and (when eliding) width. Colour emoji are stored in their font
// as PNG pictures that Qt decodes again whenever it measures or draws one
// (about 0.1 ms per emoji); the popup shows the same icons, labels and ages at
// every opening and on every key, so it draws them through here and neither
// measures nor draws an emoji twice.
//
// The text is shown on one line (line breaks and tabs as spaces), cut at its
// end with "…" to the width of `rect` when `elide` is Qt::ElideRight, aligned
// in `rect` by the alignment in `flags`. Returns the advance width of what was
// drawn. GUI thread only.
int drawCachedText(QPainter* painter, const QRect& rect, int flags, const QString& text,
                   const QFont& font, const QColor& color, Qt::TextElideMode elide = Qt::ElideNone);

}  // namespace stashbin
