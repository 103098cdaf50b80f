#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRect>

class QPainter;

namespace stashbin::style {

// The popup's colours and fonts, by role, derived from the widget's palette and
// font so that light and dark themes both look right. Nothing here is cached:
// callers ask at paint time, so a palette change shows at the next repaint.

// The accent (selection) colour, at the given opacity.
QColor accent(const QPalette& palette, qreal opacity = 1.0);
// Label colours of decreasing emphasis: secondary for ages, messages and the
// search symbols; tertiary for the hint and the empty star.
QColor secondaryLabel(const QPalette& palette);
QColor tertiaryLabel(const QPalette& palette);
// A fine separator line.
QColor separator(const QPalette& palette);
// The background of the search bar (a text-field background).
QColor controlBackground(const QPalette& palette);
// The pinned star: a warm yellow that reads on light and dark backgrounds.
QColor systemYellow(const QPalette& palette);
// The neutral grey of the missing-image placeholder, at the given opacity.
QColor systemGray(const QPalette& palette, qreal opacity = 1.0);

// Text styles relative to the body font `base` (the widget's font).
QFont callout(const QFont& base);
QFont caption(const QFont& base);
QFont caption2(const QFont& base);

// The keyboard selection behind a row: accent at opacity 0.2, a rounded
// rectangle of radius 4 inset by `inset` from the row's left and right edges.
void paintSelectionHighlight(QPainter* painter, const QPalette& palette, const QRect& row,
                             int inset);

// True when the palette is dark (light text on a dark window).
bool isDark(const QPalette& palette);

}  // namespace stashbin::style
