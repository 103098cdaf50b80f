/*
 * Draws symbols as vector shapes into icons that hold a 1x and a 2x pixmap. Each symbol function
 * passes drawn() a callback that works in coordinates from 0 to `side`, and drawn() runs it once
 * per scale.
 */
#include "SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace stashbin {

namespace {

QIcon drawn(int side, const std::function<void(QPainter&, qreal)>& draw) {
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        QPixmap pixmap(qRound(side * ratio), qRound(side * ratio));
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            // A side of 10 at ratio 2 is a 20 pixel pixmap, still drawn in units of 0 to 10.
            painter.scale(ratio, ratio);
            draw(painter, side);
        }
        // Set only after painting: a painter opened on a pixmap with this ratio would scale by it
        // as well, on top of scale().
        pixmap.setDevicePixelRatio(ratio);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

QIcon magnifierSymbol(const QColor& color, int side) {
    return drawn(side, [color](QPainter& painter, qreal s) {
        QPen pen(color, std::max(1.2, s / 9.0));
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        const qreal d = s * 0.62;
        const QRectF lens(s * 0.08, s * 0.08, d, d);
        painter.drawEllipse(lens);
        // About the cosine of 45 degrees, so the handle starts on the rim of the lens. With a side
        // of 20 the lens spans 1.6 to 14, and the handle runs from about 12.2 to 18.4.
        const qreal k = 0.7071;
        const QPointF from = lens.center() + QPointF(d / 2 * k, d / 2 * k);
        painter.drawLine(from, QPointF(s * 0.92, s * 0.92));
    });
}

QIcon clearSymbol(const QColor& color, int side) {
    return drawn(side, [color](QPainter& painter, qreal s) {
        QPainterPath circle;
        circle.addEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
        QPainterPath cross;
        const qreal a = s * 0.34;
        const qreal b = s * 0.66;
        const qreal w = std::max(1.2, s / 9.0);
        QPainterPathStroker stroker;
        stroker.setWidth(w);
        stroker.setCapStyle(Qt::RoundCap);
        QPainterPath lines;
        lines.moveTo(a, a);
        lines.lineTo(b, b);
        lines.moveTo(b, a);
        lines.lineTo(a, b);
        // Bare lines enclose no area, so they are turned into outlines that can be subtracted from
        // the circle. The cross stays transparent and shows whatever lies behind.
        cross = stroker.createStroke(lines);
        painter.fillPath(circle.subtracted(cross), color);
    });
}

}  // namespace stashbin
