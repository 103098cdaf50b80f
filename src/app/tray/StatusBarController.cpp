#include "StatusBarController.h"

#include "EmojiIconEngine.h"
#include "GlobalHotKey.h"
#include "HistoryService.h"
#include "ImageFileReader.h"
#include "ImageRow.h"
#include "MainPopover.h"
#include "PopoverPlacement.h"
#include "PopoverWindow.h"
#include "ThumbnailCache.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace stashbin {

StatusBarController::StatusBarController(HistoryService& history, Pasteboard& pasteboard)
    : history_(history),
      pasteboard_(pasteboard),
      thumbnails_(std::make_unique<ThumbnailCache>(ImageFileReader(history.imagesDirectory()),
                                                   ImageRow::kThumbnailSide,
                                                   ImageRow::kCornerRadius)),
      popover_(std::make_unique<PopoverWindow>(&GlobalHotKey::matches)) {
    statusItem_.setIcon(QIcon(new EmojiIconEngine(QStringLiteral("🦞"))));
    statusItem_.setToolTip(QStringLiteral("Stashbin"));
    connect(&statusItem_, &QSystemTrayIcon::activated, this, &StatusBarController::onActivated);
    // Shown even when no tray is there yet: Qt docks it when one appears.
    statusItem_.show();
    connect(&history_, &HistoryService::changed, this, &StatusBarController::prefetchThumbnails);
    connect(&history_, &HistoryService::problemReported, this, &StatusBarController::notify);

    // The content of each opening is built ahead, once the event loop is
    // idle after start-up and after each closing, so that the hotkey only has
    // to show it. It starts from fresh state and follows the history's
    // snapshots until then, so every opening shows current data.
    connect(popover_.get(), &PopoverWindow::closed, this,
            [this] { QTimer::singleShot(0, this, &StatusBarController::prepareNextPopover); });
    QTimer::singleShot(0, this, &StatusBarController::prepareNextPopover);
}

StatusBarController::~StatusBarController() = default;

void StatusBarController::notify(const QString& message) {
    statusItem_.showMessage(QStringLiteral("Stashbin"), message, QSystemTrayIcon::Warning);
}

void StatusBarController::onActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        togglePopover();
    }
}

void StatusBarController::togglePopover() {
    togglePopoverAt(statusItem_.geometry());
}

void StatusBarController::showPopoverAtPointer() {
    if (!popover_->isVisible()) {
        openPopover(QRect());
    }
}

void StatusBarController::togglePopoverAtPointer() {
    togglePopoverAt(QRect());
}

void StatusBarController::togglePopoverAt(const QRect& anchor) {
    if (popover_->isVisible()) {
        popover_->close();
        return;
    }
    openPopover(anchor);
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
    auto content = std::make_unique<MainPopover>(history_, pasteboard_, dismiss, systemClock(),
                                                 thumbnails_.get());
    popover_->prepare(std::move(content));
}

void StatusBarController::prefetchThumbnails() {
    QStringList paths;
    for (const ClipItem& item : history_.snapshot()->images) {
        if (item.imagePath) {
            paths.append(*item.imagePath);
        }
    }
    if (paths == prefetched_) {
        return;
    }
    prefetched_ = paths;
    thumbnails_->prefetch(paths);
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
    popover_->open(popoverGeometry(MainPopover::kSize, anchor, pointer, available).topLeft());
}

}  // namespace stashbin
