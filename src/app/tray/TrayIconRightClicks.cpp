#include "TrayIconRightClicks.h"

#include <QMenu>
#include <QMouseEvent>

#include <utility>

namespace stashbin {

TrayIconRightClicks::TrayIconRightClicks(QMenu& menu, std::function<QRect()> iconGeometry,
                                         QObject* parent)
    : QObject(parent), menu_(menu), iconGeometry_(std::move(iconGeometry)) {}

bool TrayIconRightClicks::eventFilter(QObject* watched, QEvent* event) {
    // Widgets only: the same event also passes the native window first.
    if (event->type() != QEvent::MouseButtonDblClick || !watched->isWidgetType()) {
        return false;
    }
    const auto* click = static_cast<const QMouseEvent*>(event);
    const auto* widget = static_cast<const QWidget*>(watched);
    if (click->button() != Qt::RightButton || widget->window() == &menu_ || menu_.isVisible()) {
        return false;
    }
    const QPoint at = click->globalPosition().toPoint();
    if (!iconGeometry_().contains(at)) {
        return false;
    }
    menu_.popup(at);
    return true;
}

}  // namespace stashbin
