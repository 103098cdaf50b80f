#pragma once

#include <QObject>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>

namespace stashbin {

class HistoryService;
class ThumbnailCache;
class Pasteboard;
class PopoverWindow;

// The application's only visible presence: a tray icon showing "🦞" (tooltip
// "Stashbin") and the history popup it opens.
//
// The icon is shown at construction. Without a tray host nothing is visible,
// and the icon docks by itself when a tray appears later. A left click on it
// toggles the popup.
//
// Every opening shows a new MainPopover in its starting state (empty search,
// first row selected, tab "All") over the history's latest snapshot; the
// content of the previous opening is discarded when that one closes. To open
// without delay, the next opening's MainPopover is built ahead of time (after
// start-up and after each closing, from the idle event loop); it follows the
// history's snapshots while it waits. The popup
// opens centred below the tray icon (above it when the tray is at the bottom
// of the screen), kept inside the screen's available area; at the mouse
// pointer when the tray does not tell where its icon is. It closes on the
// toggle, through the dismiss action handed to the content (after a copy-back),
// on a click outside it, and on the hotkey pressed while it is open.
//
// Thumbnails are made off the GUI thread as soon as an image entry is listed
// and kept across openings. What the history service reports as a problem (a full disk, a damaged
// history) is shown once as a tray notification.
//
// Holds `history` and `pasteboard` by reference; both must outlive it. Main
// thread only.
class StatusBarController final : public QObject {
    Q_OBJECT

public:
    StatusBarController(HistoryService& history, Pasteboard& pasteboard);
    ~StatusBarController() override;

    StatusBarController(const StatusBarController&) = delete;
    StatusBarController& operator=(const StatusBarController&) = delete;

    // Opens the popup when it is closed, closes it when it is shown.
    void togglePopover();

    // Open the popup at the mouse pointer, wherever the tray icon is: the
    // request comes from outside (the command line, a desktop shortcut), not
    // from the icon. The first does nothing while the popup is shown; the
    // second closes it then.
    void showPopoverAtPointer();
    void togglePopoverAtPointer();

    // Tells the user something once, as a tray notification.
    void notify(const QString& message);

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    // Below `anchor` (the tray icon), or at the pointer when it is empty.
    void openPopover(const QRect& anchor);
    // Closes the popup when it is open, else opens it as openPopover() does.
    void togglePopoverAt(const QRect& anchor);
    // Builds the MainPopover of the next opening, unless one is waiting.
    void prepareNextPopover();

    // Makes the thumbnails of every image entry in the background as soon as
    // the history lists it, so the images tab shows pictures at once. A new
    // snapshot with the same images (a text copied) asks for nothing.
    void prefetchThumbnails();

    HistoryService& history_;
    Pasteboard& pasteboard_;
    // Kept across openings: each picture is decoded once per process.
    std::unique_ptr<ThumbnailCache> thumbnails_;
    QStringList prefetched_;  // the image files last handed to prefetch
    QSystemTrayIcon statusItem_;
    std::unique_ptr<PopoverWindow> popover_;
};

}  // namespace stashbin
