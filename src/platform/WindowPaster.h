#pragma once

#include "PasteKeystroke.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace stashbin {

// The window the user was in when the popup opened, and how to paste there.
struct PasteTarget {
    std::uint64_t window = 0;  // the window system's handle
    QString windowClass;       // may be empty: then Ctrl+V
    PasteKeystroke keystroke;  // pasteKeystrokeFor(windowClass)
};

struct PasteResult {
    enum class Outcome {
        Sent,          // the keystroke was typed into the target
        TargetGone,    // the window was closed meanwhile: nothing typed
        FocusNotBack,  // it did not get the focus back in time: nothing typed
        Failed,        // the window system refused the input: nothing typed
        // The keystroke went to the window system while the target had the
        // focus, but it did not confirm the delivery in time: it may still
        // arrive once the window system catches up, in whichever window has
        // the focus then.
        SentUnconfirmed,
    };
    Outcome outcome = Outcome::Failed;
    // For everything but Sent: one sentence for the user, without the entry's
    // content (e.g. "the window to paste into was closed").
    QString reason;
};

// Pastes into the window the user came from, after a choice in the popup:
// remember the window when the popup opens (activeWindow()), put the entry on
// the clipboard (and on PRIMARY too when the keystroke says so), close the
// popup, then pasteInto() that window.
//
// pasteInto() waits, at most `patience`, until the target has the input focus
// again and no modifier key (Shift, Ctrl, Alt, Super) is held down any more
// (the Shift of Shift+Return would change the keystroke), then types the
// target's keystroke. It never types into another window: when the target
// is gone, or does not have the focus by the deadline, nothing is typed and
// the result says why. The entry stays on the clipboard in every case.
//
// activeWindow() finds no window when none is active, or when the one in
// front is one this paster cannot type into; whyNoActiveWindow() then says
// which.
//
// Threads: one thread at a time, on a connection of the implementation's own.
// pasteInto() blocks for up to `patience`: call it from a worker thread, never
// from the GUI thread.
class WindowPaster {
public:
    virtual ~WindowPaster() = default;

    // The window that is active now, or nullopt when none is (the desktop,
    // or no window manager and no focus).
    virtual std::optional<PasteTarget> activeWindow() = 0;

    // Why the latest activeWindow() found no window: one sentence for the
    // user. Asked on the thread that called it, right after it.
    virtual QString whyNoActiveWindow() const {
        return QStringLiteral("no window was active when the popup opened");
    }

    virtual PasteResult pasteInto(const PasteTarget& target,
                                  std::chrono::milliseconds patience) = 0;

    // Makes a pasteInto() in progress, and every later one, return soon
    // without typing (the owner is going away). Any thread. A paster that
    // waits no longer than `patience` may leave it as it is.
    virtual void interrupt() {}
};

}  // namespace stashbin
