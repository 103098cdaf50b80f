#pragma once

#include <QObject>

namespace stashbin {

class ClipboardStore;

// Wires the long-lived pieces of the application together at launch and owns
// them for the rest of the process. Nothing is torn down while it runs.
//
// Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    AppDelegate() = default;

    // Builds, in order, the shared history store and the rest of the
    // application. Returns false, after printing one line naming the path and
    // the reason on standard error, when the store cannot be created; the
    // caller then exits with status 1.
    bool applicationDidFinishLaunching();

private:
    ClipboardStore* store_ = nullptr;  // the shared store; lives until the process ends
};

}  // namespace stashbin
