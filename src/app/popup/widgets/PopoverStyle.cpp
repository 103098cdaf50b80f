/*
 * Derives the popup's colours and fonts from a palette and a base font passed in by the caller,
 * with no state of its own. Most label and line colours are the window text colour made more
 * transparent, with the opacity picked by isDark(). The fonts go through scaled(), which
 * multiplies the base size and applies a floor.
 */
#include "PopoverStyle.h"

#include <QPainter>

namespace stashbin::style {

namespace {

QColor withAlpha(QColor color, qreal opacity) {
    // Multiplies the alpha already there: a colour at 0.5 with opacity 0.2 ends at 0.1.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// Qt reports a size of -1 in the unit a font was not set in, so the positive one tells which to
// scale. `minimumPoints` applies to point sizes only; pixel sizes have a floor of 9. With the
// caption factor, 9 pt gives about 7.3 and is raised to 8, and 10 px gives 8 and is raised to 9.
QFont scaled(const QFont& base, qreal factor, qreal minimumPoints) {
    QFont font = base;
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(std::max(base.pointSizeF() * factor, minimumPoints));
    } else if (base.pixelSize() > 0) {
        font.setPixelSize(std::max(qRound(base.pixelSize() * factor), 9));
    }
    return font;
}

}  // namespace

// Compares the two colours with each other instead of with a fixed threshold; equal lightness
// counts as light.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() <
           palette.color(QPalette::WindowText).lightnessF();
}

QColor accent(const QPalette& palette, qreal opacity) {
    // The Active group is named so that the accent stays the same while the window is inactive.
    return withAlpha(palette.color(QPalette::Active, QPalette::Highlight), opacity);
}

QColor secondaryLabel(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), 0.55);
}

QColor tertiaryLabel(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), isDark(palette) ? 0.32 : 0.36);
}

QColor separator(const QPalette& palette) {
    return withAlpha(palette.color(QPalette::WindowText), isDark(palette) ? 0.16 : 0.12);
}

QColor controlBackground(const QPalette& palette) {
    return palette.color(QPalette::Base);
}

QColor systemYellow(const QPalette& palette) {
    return isDark(palette) ? QColor(0xff, 0xd6, 0x0a) : QColor(0xf5, 0xb8, 0x00);
}

// The same mid grey reads on light and dark windows alike.
QColor systemGray(const QPalette&, qreal opacity) {
    return withAlpha(QColor(0x8e, 0x8e, 0x93), opacity);
}

// Ratios of the desktop's usual type ramp (callout 12, caption 10 and caption 2
// about 9.5 against a body of 13), with a floor that keeps small desktop fonts
// legible.
QFont callout(const QFont& base) {
    return scaled(base, 12.0 / 13.0, 8.0);
}
QFont caption(const QFont& base) {
    return scaled(base, 10.5 / 13.0, 8.0);
}
QFont caption2(const QFont& base) {
    return scaled(base, 10.0 / 13.0, 7.5);
}

void paintSelectionHighlight(QPainter* painter, const QPalette& palette, const QRect& row,
                             int inset) {
    constexpr qreal kRadius = 4;
    // Render hint, pen and brush are changed below; save() and restore() keep that from the
    // caller's later drawing.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(accent(palette, 0.2));
    // Only the sides are inset: a row 200 wide with an inset of 5 gets a highlight 190 wide at
    // full height.
    painter->drawRoundedRect(QRectF(row.adjusted(inset, 0, -inset, 0)), kRadius, kRadius);
    painter->restore();
}

}  // namespace stashbin::style
