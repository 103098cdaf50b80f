#pragma once

#include <QObject>

#include <memory>

namespace stashbin {

class ClipboardMonitor;
class ClipboardSource;
class ClipboardStore;
class FrontmostApp;
class HistoryService;
class Pasteboard;
class StatusBarController;
class X11Connection;

// Wires the long-lived pieces of the application together at launch and owns
// them for the rest of the process.
//
// Threads: the GUI thread, which only shows and forwards; the history lives
// on the history service's thread and the clipboard is read on the monitor's.
// Destruction (when the event loop has returned) stops the capture first, so
// no new copy starts, then lets the history service finish the save in
// progress and what was queued behind it.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    AppDelegate();
    ~AppDelegate() override;

    // Builds, in order: the history store and its service thread (which
    // reports a damaged history it found, see HistoryService); the
    // status controller (tray icon and popup); the clipboard monitor on its
    // own X connection, which ignores what is on the clipboard now and starts
    // capturing; the global hotkey, whose callback toggles the popup and holds
    // this delegate only weakly. Returns false, after printing one line naming
    // the path and the reason on standard error, when the store cannot be
    // created; the caller then exits with status 1. The later steps report no
    // failure: without an X connection of its own nothing is captured (one
    // line says so), and a hotkey held by another program is reported on
    // standard error while the rest runs on.
    bool applicationDidFinishLaunching();

    // Stops the capture (no new copy starts) and waits until the history has
    // committed everything it was given, leaving the rest in place: all an
    // exit() that cannot tear down the rest needs (see UnplannedExit).
    void finishBackgroundWork();

    // Absent until launching has finished.
    StatusBarController* statusBarController() const { return statusBarController_.get(); }
    ClipboardMonitor* clipboardMonitor() const { return clipboardMonitor_.get(); }

private:
    std::unique_ptr<ClipboardStore> store_;  // before the service that uses it
    std::unique_ptr<HistoryService> history_;
    std::unique_ptr<Pasteboard> pasteboard_;
    std::unique_ptr<StatusBarController> statusBarController_;
    // The capture thread's view of the desktop, on connections of its own.
    std::unique_ptr<X11Connection> frontmostConnection_;
    std::unique_ptr<FrontmostApp> frontmostApp_;
    std::unique_ptr<ClipboardSource> clipboardSource_;
    std::unique_ptr<ClipboardMonitor> clipboardMonitor_;
};

}  // namespace stashbin
