/*
 * Paints a checkable text label and reports a fixed size for it. labelFont() serves both the
 * measuring in sizeHint() and the drawing in paintEvent(), so the two work from the same caption
 * font and can differ only in weight.
 */
#include "TabButton.h"

#include "CachedText.h"
#include "PopoverStyle.h"

#include <QEvent>
#include <QPainter>

namespace stashbin {

namespace {

constexpr int kPaddingX = 12;
constexpr int kPaddingY = 6;
constexpr qreal kRadius = 6;

}  // namespace

TabButton::TabButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCheckable(true);
    setAutoExclusive(false);
    // Neither a click nor the Tab key moves the keyboard focus here, so whichever widget had it
    // keeps receiving the keys.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

QFont TabButton::labelFont(bool current) const {
    QFont font = style::caption(this->font());
    font.setBold(current);
    return font;
}

QSize TabButton::sizeHint() const {
    // As wide as the bold label, so the bar does not shift when the tab changes.
    const QFontMetrics metrics(labelFont(true));
    // A bold label 40 px wide and 16 px high asks for 64 by 28.
    return {metrics.horizontalAdvance(text()) + 2 * kPaddingX, metrics.height() + 2 * kPaddingY};
}

void TabButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool current = isChecked();
    if (current) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(style::accent(palette(), 0.12));
        painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    }
    drawCachedText(&painter, rect(), Qt::AlignCenter, text(), labelFont(current),
                   current ? style::accent(palette()) : style::secondaryLabel(palette()));
}

void TabButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The Fixed policy ties the button to its size hint, which is derived from the widget's
        // font, so the layout has to ask for it again.
        updateGeometry();
    }
    QAbstractButton::changeEvent(event);
}

}  // namespace stashbin
