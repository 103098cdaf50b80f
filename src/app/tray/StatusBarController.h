#pragma once

#include "TrayIconRightClicks.h"

#include <QObject>
#include <QRect>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace stashbin {

class HistoryService;
class HotKeyGrab;
class ThumbnailCache;
class Pasteboard;
class PasteRunner;
class PopoverWindow;
class RecordingPause;
class TrayMenu;

// The application's only visible presence: a tray icon showing "🦞" (tooltip
// "Stashbin") and the history popup it opens.
//
// The icon is shown at construction. Without a tray host nothing is visible,
// and the icon docks by itself when a tray appears later. A left click on it
// toggles the popup (a click that closed it by taking its activation, in a
// Wayland session, does not reopen it); its context menu (a right click,
// however soon after the one before, or the menu a StatusNotifier host shows)
// is the TrayMenu: "Show History" opens the popup,
// "Pause Recording" pauses and resumes recording, "Clear History" removes every
// unpinned entry as the popup's 🗑️ does, and "Quit Stashbin" stops the
// application as `stashbin --quit` does (the event loop ends; the save in
// progress is finished on the way out). While recording is paused the icon is
// dimmed and its tooltip reads "Stashbin — recording paused".
//
// Every opening shows a new MainPopover in its starting state (empty search,
// first row selected, tab "All") over the history's latest snapshot; the
// content of the previous opening is discarded when that one closes. To open
// without delay, the next opening's MainPopover is built ahead of time (after
// start-up and after each closing, from the idle event loop); it follows the
// history's snapshots while it waits. The popup
// opens centred below the tray icon (above it when the tray is at the bottom
// of the screen), kept inside the screen's available area; at the mouse
// pointer when the tray does not tell where its icon is, or the request comes
// from outside. In a Wayland session (`Display::WaylandSession`) the X11
// pointer position is stale while the pointer is over Wayland windows, so
// there it opens centred on the primary screen instead, and the window is
// one the compositor activates and gives the keys to (see PopoverWindow). It
// closes on the toggle, through the dismiss action handed to the content
// (after a copy-back), on a click outside it, and on the hotkey pressed while
// it is open.
//
// Thumbnails are made off the GUI thread when the popup opens (never at
// capture: copying an image costs no decode) and kept across openings, and on
// disk (see ThumbnailCache), until their entry is gone from the history
// (HistoryService::imagesRemoved). What the history service reports as a problem (a
// full disk, a damaged history) is shown once as a tray notification; one
// reported before a tray is there waits until a tray appears (the service has
// put it on standard error already).
//
// Holds `history`, `pasteboard` and `pause` by reference, `hotKey` (the
// global hotkey's grab, or null without one) and `paster` (what pastes into
// the window the user came from, or null: nothing is pasted) by pointer; all
// must outlive it.
// Main thread only.
class StatusBarController final : public QObject {
    Q_OBJECT

public:
    // The display the application's X connection belongs to: an X server of
    // its own, or XWayland in a Wayland session.
    enum class Display { X11, WaylandSession };

    StatusBarController(HistoryService& history, Pasteboard& pasteboard, RecordingPause& pause,
                        const HotKeyGrab* hotKey, PasteRunner* paster = nullptr,
                        Display display = Display::X11);
    ~StatusBarController() override;

    StatusBarController(const StatusBarController&) = delete;
    StatusBarController& operator=(const StatusBarController&) = delete;

    // Opens the popup when it is closed, closes it when it is shown.
    void togglePopover();

    // Open the popup at the mouse pointer (centred on the screen in a Wayland
    // session), wherever the tray icon is: the request comes from outside
    // (the command line, a desktop shortcut), not from the icon. The first
    // does nothing while the popup is shown; the second closes it then.
    void showPopoverAtPointer();
    void togglePopoverAtPointer();

    // Tells the user something once, as a tray notification: at once when a
    // tray is there, else as soon as one appears.
    void notify(const QString& message);

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    // Below `anchor` (the tray icon); when it is empty, at the pointer, or in
    // a Wayland session centred on the primary screen.
    void openPopover(const QRect& anchor);
    // Closes the popup when it is open, else opens it as openPopover() does.
    void togglePopoverAt(const QRect& anchor);
    // The icon and tooltip for the recording state.
    void showRecordingState(bool paused);
    // Builds the MainPopover of the next opening, unless one is waiting.
    void prepareNextPopover();

    // Makes the thumbnails of every image entry in the background, called as
    // the popup opens so that the images tab soon shows pictures. The same
    // images as last time (only texts copied since) ask for nothing.
    void prefetchThumbnails();
    // Shows the waiting notifications when a tray is there; else looks again
    // a little later.
    void showWaitingNotifications();

    HistoryService& history_;
    Pasteboard& pasteboard_;
    PasteRunner* paster_;
    const Display display_;
    // Kept across openings: each picture is decoded once per process.
    std::unique_ptr<ThumbnailCache> thumbnails_;
    QStringList prefetched_;          // the image files last handed to prefetch
    std::unique_ptr<TrayMenu> menu_;  // outlives the icon that shows it
    QSystemTrayIcon statusItem_;
    TrayIconRightClicks rightClicks_;  // installed on the application
    std::unique_ptr<PopoverWindow> popover_;
    QStringList waitingNotifications_;
    QTimer trayWait_;
};

}  // namespace stashbin
