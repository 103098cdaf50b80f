/*
 * Paints a button as its bare icon or text, at the size sizeHint() reports, which the fixed size
 * policy holds it to. An icon wins over a text in both measuring and painting.
 */
#include "PlainButton.h"

#include "CachedText.h"

#include <QPainter>

namespace stashbin {

PlainButton::PlainButton(QWidget* parent) : QAbstractButton(parent) {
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
        // Opacity belongs to this painter, so a pressed text still uses the same cached pixmap as
        // a released one.
        painter.setOpacity(0.6);
    }
    if (!icon().isNull()) {
        icon().paint(&painter, rect(), Qt::AlignCenter);
        return;
    }
    drawCachedText(&painter, rect(), Qt::AlignCenter, text(), font(),
                   palette().color(QPalette::WindowText));
}

}  // namespace stashbin
