#pragma once

#include "HotKeyGrab.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;

namespace stashbin {

class BackgroundJob;
class ClipboardMonitor;
class ClipboardSource;
class ClipboardStore;
class FrontmostApp;
class HistoryService;
class Pasteboard;
class PasteRunner;
class RecordingPause;
class SettingsFile;
class StatusBarController;
struct Settings;
class X11ClipboardTargetsWatch;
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

    // Builds, in order: the settings (stashbin.conf: read now, on this
    // thread, then watched on a thread of their own; see SettingsFile); the history store and its
    // service thread (which reports a damaged history it found, see HistoryService); the status
    // controller (tray icon and popup); the clipboard monitor, which reads the clipboard through
    // the compositor's data-control protocol in a Wayland session that offers it (sway, KWin) and
    // otherwise on an X connection of its own (X11, or XWayland), ignores what is on the clipboard
    // now and starts capturing; the global hotkey (registered with the desktop's shortcut service
    // where it has one, which answers later, else the X11 grab), whose presses toggle the popup
    // until this delegate is destroyed. Returns false, after printing one line naming the path and
    // the reason on standard error, when the store cannot be created; the caller then exits with
    // status 1. The later steps report no failure: with no clipboard to read (no data-control and
    // no X connection) nothing is captured (one line says so), and a hotkey held by another program
    // or refused by the desktop is reported on standard error while the rest runs on.
    bool applicationDidFinishLaunching();

    // Stops the capture (no new copy starts) and waits until the history has
    // committed everything it was given, leaving the rest in place: all an
    // exit() that cannot tear down the rest needs (see UnplannedExit).
    void finishBackgroundWork();

    // Absent until launching has finished.
    StatusBarController* statusBarController() const { return statusBarController_.get(); }
    RecordingPause* recordingPause() const { return recordingPause_.get(); }

private:
    // The one place where the implementations of HotKeyGrab are chosen.
    // The X11 grab, always made: it recognises the combination in the
    // popup's own key events, and takes it where the desktop has no service.
    static std::unique_ptr<HotKeyGrab> makeHotKeyGrab();
    // The desktop's shortcut service, when there is a session bus: KDE's
    // kglobalaccel where XDG_CURRENT_DESKTOP names KDE, the portal's
    // GlobalShortcuts elsewhere (which says soon whether it has them).
    std::unique_ptr<HotKeyGrab> makeDesktopHotKey();
    // What types into other windows, on a connection of its own: KWin's
    // fake input where KWin grants it, the compositor's virtual keyboard
    // where it offers one and names the active window (wlroots: sway), else
    // XTEST on the X display (in a Wayland session, into XWayland windows
    // only; on GNOME native windows through the portal, remembering the
    // approval in `dataDirectory`); null, after one line on standard error,
    // when neither can type. Where the paster follows the compositor's window
    // list, `*activeApp` is set to read the frontmost application from it
    // (else left alone). On GNOME a paste into a native window waits until
    // mutter has fetched the entry (`clipboardTargets`, when given).
    static std::unique_ptr<PasteRunner> makePaster(const QString& dataDirectory,
                                                   X11ClipboardTargetsWatch* clipboardTargets,
                                                   std::unique_ptr<FrontmostApp>* activeApp);
    // Registers the shortcut with the desktop's service, or without one takes
    // the X11 grab; a press toggles the popup.
    void grabHotKey();
    // The desktop service's answer: a failure, or a registration lost later,
    // is told in one line and the X11 grab is taken instead.
    void desktopHotKeySettled(HotKeyGrab::Status outcome, const QString& detail);
    // A changed settings file: the history size to the history service, the
    // ignored programs to the monitor.
    void applySettings(const Settings& settings);
    // Takes the X11 grab (once). A combination held by another program, or no
    // display to take it on, is told in one line; in a Wayland session the
    // shortcut is then bound in the desktop's own settings where Stashbin can
    // (sway, GNOME), else one more line names the desktop's own way to bind
    // `stashbin --toggle` (see bindDesktopShortcut).
    void grabX11HotKey();

    // The settings file lives on a thread of its own once launched, so that
    // reading it never holds the GUI; the thread deletes it when it ends.
    std::unique_ptr<QThread> settingsThread_;
    SettingsFile* settingsFile_ = nullptr;
    std::unique_ptr<ClipboardStore> store_;  // before the service that uses it
    std::unique_ptr<HistoryService> history_;
    // Who fetched what Qt's clipboard serves (GNOME's Wayland session only),
    // told of each write by the pasteboard and waited on by the paster:
    // outlives both.
    std::unique_ptr<X11ClipboardTargetsWatch> clipboardTargets_;
    std::unique_ptr<Pasteboard> pasteboard_;
    // Whether copies are recorded: set from the tray menu and by requests,
    // read by the monitor. Outlives both.
    std::unique_ptr<RecordingPause> recordingPause_;
    // Made before the controller, which asks it whether a key event that its
    // popup received is the hotkey, and destroyed after it.
    std::unique_ptr<HotKeyGrab> hotKey_;
    // Registered with the desktop's shortcut service; absent where there is
    // no session bus. Kept after a failure (it then does nothing).
    std::unique_ptr<HotKeyGrab> desktopHotKey_;
    bool x11HotKeyTaken_ = false;
    // Binding the shortcut in the desktop's own settings (a Wayland session
    // where no service took it); absent elsewhere.
    std::unique_ptr<BackgroundJob> desktopShortcut_;
    // Pastes into the window the user came from, on a connection and a
    // thread of its own (see makePaster); absent when nothing can type
    // (Shift+Return only copies).
    // Made before the controller, whose popups use it, destroyed after it.
    std::unique_ptr<PasteRunner> paster_;
    std::unique_ptr<StatusBarController> statusBarController_;
    // The capture thread's view of the desktop: the paster's window list
    // (which it reads under the paster's lock, so it goes before the paster),
    // else the X server on a connection of its own.
    std::unique_ptr<X11Connection> frontmostConnection_;
    std::unique_ptr<FrontmostApp> frontmostApp_;
    std::unique_ptr<ClipboardSource> clipboardSource_;
    std::unique_ptr<ClipboardMonitor> clipboardMonitor_;
};

}  // namespace stashbin
