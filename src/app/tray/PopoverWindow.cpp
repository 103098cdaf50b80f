#include "PopoverWindow.h"

#include "MainPopover.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <utility>

namespace stashbin {

namespace {

Qt::WindowFlags flagsFor(PopoverWindow::Focus focus) {
    if (focus == PopoverWindow::Focus::Grab) {
        return Qt::Popup | Qt::FramelessWindowHint;
    }
    // A dialog is a window type every window manager activates on request.
    return Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
}

}  // namespace

PopoverWindow::PopoverWindow(std::function<bool(const QKeyEvent&)> isToggleKey, Focus focus,
                             std::chrono::milliseconds deactivationGrace)
    : QWidget(nullptr, flagsFor(focus)), isToggleKey_(std::move(isToggleKey)), focus_(focus) {
    setAttribute(Qt::WA_NoMouseReplay);
    deactivated_.setSingleShot(true);
    deactivated_.setInterval(deactivationGrace);
    connect(&deactivated_, &QTimer::timeout, this, [this] {
        if (isVisible() && !isActiveWindow()) {
            close();
            dismissed_.start();
        }
    });
    setWindowTitle(QStringLiteral("Stashbin"));
    setFixedSize(MainPopover::kSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

PopoverWindow::~PopoverWindow() {
    if (filtering_) {
        qApp->removeEventFilter(this);
    }
}

void PopoverWindow::prepare(std::unique_ptr<QWidget> content) {
    discardContent();
    // Keys go to the window's focus widget: the one the content chose, else
    // the content itself.
    QWidget* focus = content->focusWidget();
    content_ = content.release();
    layout()->addWidget(content_);  // the layout's widget, this window, now owns it
    (focus != nullptr ? focus : content_.data())->setFocus(Qt::PopupFocusReason);
    // Style, geometry and the native window now, while nobody waits for the
    // window (Qt destroys a popup's native window whenever it hides).
    ensurePolished();
    layout()->activate();
    create();
    if (!painted_) {
        // A process's first paint loads its fonts and fills the glyph caches,
        // which costs tens of milliseconds; painting once offscreen, here,
        // keeps that out of the first opening.
        QImage scratch(size(), QImage::Format_ARGB32_Premultiplied);
        render(&scratch);
        painted_ = true;
    }
}

void PopoverWindow::open(const QPoint& topLeft) {
    move(topLeft);
    // Every key event passes the application's filters before it reaches the
    // widget that has the focus, so the hotkey is seen even when a text field
    // in the content would take it as text.
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
    activated_ = false;
    deactivated_.stop();
    dismissed_.invalidate();
    show();
    raise();
    activateWindow();
}

void PopoverWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (focus_ != Focus::Activate || event->type() != QEvent::ActivationChange || !isVisible()) {
        return;
    }
    // The window is not active yet when it is shown: only losing the
    // activation it was given closes it.
    if (isActiveWindow()) {
        activated_ = true;
        deactivated_.stop();
    } else if (activated_) {
        deactivated_.start();
    }
}

bool PopoverWindow::justDismissed() const {
    return dismissed_.isValid() && dismissed_.elapsed() < kDismissMemoryMs;
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    // A Qt::Popup closes on an Escape that its content leaves alone; the
    // managed window does the same.
    if (focus_ == Focus::Activate && event->key() == Qt::Key_Escape &&
        event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this &&
        isToggleKey_(*static_cast<QKeyEvent*>(event))) {
        close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void PopoverWindow::closeEvent(QCloseEvent* event) {
    // The window loses the activation as it closes: that is no dismissal.
    activated_ = false;
    deactivated_.stop();
    QWidget::closeEvent(event);
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    discardContent();
    emit closed();
}

void PopoverWindow::discardContent() {
    if (content_ != nullptr) {
        content_->hide();
        layout()->removeWidget(content_);
        // Later, not now: the content may be the caller (its dismiss action).
        content_->deleteLater();
        content_ = nullptr;
    }
}

}  // namespace stashbin
