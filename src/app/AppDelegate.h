#pragma once

#include <QObject>

#include <memory>

namespace stashbin {

class ClipboardMonitor;
class ClipboardStore;
class FrontmostApp;
class Pasteboard;
class StatusBarController;

// Wires the long-lived pieces of the application together at launch and owns
// them for the rest of the process. Nothing is torn down while it runs.
//
// Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    AppDelegate();
    ~AppDelegate() override;

    // Builds, in order: the shared history store; the status controller (tray
    // icon and popup); the clipboard monitor, which notes the clipboard's
    // current state (never recorded) and starts polling; the global hotkey,
    // whose callback toggles the popup and holds this delegate only weakly.
    // Returns false, after printing one line naming the path and the reason on
    // standard error, when the store cannot be created; the caller then exits
    // with status 1. The later steps report no failure (a hotkey held by
    // another program is reported on standard error and the rest runs on).
    bool applicationDidFinishLaunching();

    // Absent until launching has finished.
    StatusBarController* statusBarController() const { return statusBarController_.get(); }
    ClipboardMonitor* clipboardMonitor() const { return clipboardMonitor_.get(); }

private:
    ClipboardStore* store_ = nullptr;  // the shared store; lives until the process ends
    // The desktop, as the controller and the monitor see it.
    std::unique_ptr<Pasteboard> pasteboard_;
    std::unique_ptr<FrontmostApp> frontmostApp_;
    std::unique_ptr<StatusBarController> statusBarController_;
    std::unique_ptr<ClipboardMonitor> clipboardMonitor_;
};

}  // namespace stashbin
