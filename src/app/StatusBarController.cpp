#include "StatusBarController.h"

#include "EmojiIconEngine.h"
#include "GlobalHotKey.h"
#include "HistoryCache.h"
#include "MainPopover.h"
#include "PopoverPlacement.h"
#include "PopoverWindow.h"
#include "StoreError.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace stashbin {

StatusBarController::StatusBarController(ClipboardStore& store, Pasteboard& pasteboard)
    : pasteboard_(pasteboard),
      history_(std::make_unique<HistoryCache>(store)),
      popover_(std::make_unique<PopoverWindow>(&GlobalHotKey::matches)) {
    statusItem_.setIcon(QIcon(new EmojiIconEngine(QStringLiteral("🦞"))));
    statusItem_.setToolTip(QStringLiteral("Stashbin"));
    connect(&statusItem_, &QSystemTrayIcon::activated, this, &StatusBarController::onActivated);
    // Shown even when no tray is there yet: Qt docks it when one appears.
    statusItem_.show();

    // The content of each opening is built ahead, once the event loop is
    // idle after start-up and after each closing, so that the hotkey only has
    // to show it. It is untouched until then and reads the history when it is
    // shown, so every opening still starts from fresh state and current data.
    connect(popover_.get(), &PopoverWindow::closed, this,
            [this] { QTimer::singleShot(0, this, &StatusBarController::prepareNextPopover); });
    QTimer::singleShot(0, this, &StatusBarController::prepareNextPopover);
}

StatusBarController::~StatusBarController() = default;

bool StatusBarController::isPopoverShown() const {
    return popover_->isVisible();
}

void StatusBarController::onActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        togglePopover();
    }
}

void StatusBarController::togglePopover() {
    if (popover_->isVisible()) {
        popover_->close();
        return;
    }
    openPopover(statusItem_.geometry());
}

void StatusBarController::showPopoverAtPointer() {
    if (!popover_->isVisible()) {
        openPopover(QRect());
    }
}

void StatusBarController::togglePopoverAtPointer() {
    if (popover_->isVisible()) {
        popover_->close();
        return;
    }
    openPopover(QRect());
}

void StatusBarController::prepareNextPopover() {
    if (popover_->isVisible() || popover_->hasPreparedContent()) {
        return;
    }
    QPointer<PopoverWindow> window(popover_.get());
    auto dismiss = [window] {
        if (window != nullptr) {
            window->close();
        }
    };
    try {
        popover_->prepare(std::make_unique<MainPopover>(*history_, pasteboard_, dismiss));
    } catch (const StoreError& e) {
        // The history cannot be read right now (e.g. locked by another
        // process): the next opening tries again.
        std::fprintf(stderr, "stashbin: cannot open the history: %s\n", e.what());
    }
}

void StatusBarController::openPopover(const QRect& anchor) {
    prepareNextPopover();
    if (!popover_->hasPreparedContent()) {
        return;
    }
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(anchor.isEmpty() ? pointer : anchor.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    popover_->open(popoverGeometry(PopoverWindow::kSize, anchor, pointer, available).topLeft());
}

}  // namespace stashbin
