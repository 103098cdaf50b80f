#include "KeyCaptureView.h"

#include <QKeyEvent>

namespace stashbin {

KeyCaptureView::KeyCaptureView(QWidget* parent) : QWidget(parent) {
    // Focus only by the popup's own call, never by a click or the Tab chain.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

bool KeyCaptureView::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        // Bypass QWidget's Tab handling, which would move focus.
        keyPressEvent(static_cast<QKeyEvent*>(event));
        return event->isAccepted();
    }
    return QWidget::event(event);
}

void KeyCaptureView::keyPressEvent(QKeyEvent* event) {
    if (onKeyDown_ && onKeyDown_(event)) {
        event->accept();
        return;
    }
    event->ignore();
}

}  // namespace stashbin
