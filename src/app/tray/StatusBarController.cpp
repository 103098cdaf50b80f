/*
 * Connects the tray icon, its menu and the history popup to the history and the recording pause.
 * Requests to show the popup meet in openPopover(), which sees to the content, starts the
 * thumbnails, works out a position and opens the window. When the window closes, its closed()
 * signal schedules the content for the next opening. Notifications take a separate path, through a
 * list that is emptied once a tray is available. An empty rectangle passed as anchor stands for no
 * known icon position.
 */
#include "StatusBarController.h"

#include "EmojiIconEngine.h"
#include "HistoryService.h"
#include "HotKeyGrab.h"
#include "ImageFileReader.h"
#include "ImageRow.h"
#include "MainPopover.h"
#include "PopoverPlacement.h"
#include "PopoverWindow.h"
#include "RecordingPause.h"
#include "ThumbnailCache.h"
#include "TrayMenu.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <chrono>
#include <utility>

namespace stashbin {

namespace {

// Whether a key event that the popup received is a press of the hotkey: while
// the popup is open it holds the keyboard, so the hotkey arrives that way and
// not through the grab. Auto-repeats are not presses.
bool isHotKeyPress(const HotKeyGrab* hotKey, const QKeyEvent& event) {
    // Without a grab there is no combination to compare with, so no key counts as the hotkey.
    return hotKey != nullptr && event.type() == QEvent::KeyPress && !event.isAutoRepeat() &&
           hotKey->isCombination(event.nativeScanCode(), event.nativeModifiers());
}

}  // namespace

StatusBarController::StatusBarController(HistoryService& history, Pasteboard& pasteboard,
                                         RecordingPause& pause, const HotKeyGrab* hotKey,
                                         PasteRunner* paster, Display display)
    : history_(history),
      pasteboard_(pasteboard),
      paster_(paster),
      display_(display),
      thumbnails_(std::make_unique<ThumbnailCache>(
          ImageFileReader(history.imagesDirectory()), ImageRow::kThumbnailSide,
          ImageRow::kCornerRadius, DesktopThumbnails(DesktopThumbnails::defaultRoot()))),
      menu_(std::make_unique<TrayMenu>(pause)),
      rightClicks_(*menu_, [this] { return statusItem_.geometry(); }),
      popover_(std::make_unique<PopoverWindow>(
          [hotKey](const QKeyEvent& event) { return isHotKeyPress(hotKey, event); },
          display == Display::WaylandSession ? PopoverWindow::Focus::Activate
                                             : PopoverWindow::Focus::Grab)) {
    // pausedChanged tells of later changes only, so the state at start-up is applied here, which
    // also gives the icon its image before show().
    showRecordingState(pause.isPaused());
    connect(&pause, &RecordingPause::pausedChanged, this, &StatusBarController::showRecordingState);
    connect(&statusItem_, &QSystemTrayIcon::activated, this, &StatusBarController::onActivated);
    statusItem_.setContextMenu(menu_.get());
    qApp->installEventFilter(&rightClicks_);
    connect(menu_.get(), &TrayMenu::showHistoryRequested, this, [this] {
        if (!popover_->isVisible()) {
            openPopover(statusItem_.geometry());
        }
    });
    connect(menu_.get(), &TrayMenu::clearHistoryRequested, &history_, &HistoryService::clearAll);
    // Queued, so that quit() runs from the event loop after the menu's signal has returned.
    connect(menu_.get(), &TrayMenu::quitRequested, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    // Shown even when no tray is there yet: Qt docks it when one appears.
    statusItem_.show();
    connect(&history_, &HistoryService::problemReported, this, &StatusBarController::notify);
    connect(&history_, &HistoryService::imagesRemoved, thumbnails_.get(), &ThumbnailCache::forget);
    // Once started, the timer repeats every second until showWaitingNotifications() finds a tray
    // and stops it.
    trayWait_.setInterval(std::chrono::seconds(1));
    connect(&trayWait_, &QTimer::timeout, this, &StatusBarController::showWaitingNotifications);

    // The content of each opening is built ahead, once the event loop is
    // idle after start-up and after each closing, so that the hotkey only has
    // to show it. It starts from fresh state and follows the history's
    // snapshots until then, so every opening shows current data.
    connect(popover_.get(), &PopoverWindow::closed, this,
            [this] { QTimer::singleShot(0, this, &StatusBarController::prepareNextPopover); });
    QTimer::singleShot(0, this, &StatusBarController::prepareNextPopover);
}

// Defined here, where the classes that the header only declares are complete, as the unique_ptr
// members need in order to delete them.
StatusBarController::~StatusBarController() = default;

void StatusBarController::notify(const QString& message) {
    // Goes through the list even when a tray is there, so messages already waiting are shown
    // before this one.
    waitingNotifications_.append(message);
    showWaitingNotifications();
}

void StatusBarController::showWaitingNotifications() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        trayWait_.start();
        return;
    }
    trayWait_.stop();
    for (const QString& message : std::as_const(waitingNotifications_)) {
        statusItem_.showMessage(QStringLiteral("Stashbin"), message, QSystemTrayIcon::Warning);
    }
    waitingNotifications_.clear();
}

void StatusBarController::showRecordingState(bool paused) {
    // QIcon takes ownership of the engine. The engine's opacity is set only at construction, so
    // each change of state builds a new one.
    statusItem_.setIcon(QIcon(new EmojiIconEngine(QStringLiteral("🦞"), paused ? 0.35 : 1.0)));
    statusItem_.setToolTip(paused ? QStringLiteral("Stashbin — recording paused")
                                  : QStringLiteral("Stashbin"));
}

void StatusBarController::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // A click on the icon that closed the popup by taking its activation
    // arrives afterwards; it was meant to close it.
    if (reason == QSystemTrayIcon::Trigger && !popover_->justDismissed()) {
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
    // Calls may overlap: an opening that comes before the scheduled call builds the content
    // itself, and the late call then returns here. A visible window must be left alone, because
    // prepare() would discard the content it is showing.
    if (popover_->isVisible() || popover_->hasPreparedContent()) {
        return;
    }
    // The content keeps this callback, so it watches the window through a QPointer, which turns
    // null when the window is destroyed.
    QPointer<PopoverWindow> window(popover_.get());
    auto dismiss = [window] {
        if (window != nullptr) {
            window->close();
        }
    };
    // The content gets the thumbnail cache as a raw pointer. popover_ is declared after
    // thumbnails_ and is therefore destroyed before it.
    auto content = std::make_unique<MainPopover>(history_, pasteboard_, dismiss, systemClock(),
                                                 thumbnails_.get(), nullptr,
                                                 CopyBackController::kDefaultDeadline, paster_);
    popover_->prepare(std::move(content));
}

void StatusBarController::prefetchThumbnails() {
    QStringList paths;
    for (const ClipItem& item : history_.snapshot()->images) {
        if (item.imagePath) {
            paths.append(*item.imagePath);
        }
    }
    // The comparison includes the order, so the same files in another order are handed over again.
    if (paths == prefetched_) {
        return;
    }
    prefetched_ = paths;
    thumbnails_->prefetch(paths);
}

void StatusBarController::openPopover(const QRect& anchor) {
    prepareNextPopover();
    prefetchThumbnails();
    if (!popover_->hasPreparedContent()) {
        return;
    }
    if (anchor.isEmpty() && display_ == Display::WaylandSession) {
        // Without a primary screen the area is 0 by 0 at (0, 0), for which clampStart() returns 0
        // both ways, and the window opens at the origin.
        const QScreen* primary = QGuiApplication::primaryScreen();
        popover_->open(centredPopoverGeometry(MainPopover::kSize, primary != nullptr
                                                                      ? primary->availableGeometry()
                                                                      : QRect())
                           .topLeft());
        return;
    }
    const QPoint pointer = QCursor::pos();
    // A known icon decides the screen, not the pointer, since the two can be on different
    // monitors. screenAt() gives null for a point on no screen, hence the fallback to the primary
    // one.
    QScreen* screen = QGuiApplication::screenAt(anchor.isEmpty() ? pointer : anchor.center());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
    // Only the corner is needed: the window's size is already fixed to the same kSize.
    popover_->open(popoverGeometry(MainPopover::kSize, anchor, pointer, available).topLeft());
}

}  // namespace stashbin
