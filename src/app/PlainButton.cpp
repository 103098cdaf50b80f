/*
 * Draws a button as its bare icon, or its text when it has no icon; sizeHint() and paintEvent()
 * make the same choice, so the fixed size fits what is painted.
 */
#include "PlainButton.h"

#include <QPainter>

namespace stashbin {

PlainButton::PlainButton(QWidget* parent) : QAbstractButton(parent) {
    // Clicking must not take keyboard focus from another widget.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PlainButton::sizeHint() const {
    if (!icon().isNull()) {
        return iconSize();
    }
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()), metrics.height()};
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown()) {
        painter.setOpacity(0.6);
    }
    if (!icon().isNull()) {
        icon().paint(&painter, rect(), Qt::AlignCenter);
        return;
    }
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace stashbin
