#pragma once

#include "SerialQueue.h"
#include "WindowPaster.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace stashbin {

// Runs a WindowPaster on a thread of its own, so that the GUI thread never
// waits on the window system: asking which window is active when the popup
// opens, and typing the paste keystroke once the popup has closed. The work
// runs one piece at a time, in the order asked, so a paste always comes after
// the look-up asked for before it.
//
// The answers come back on the GUI thread, to a callback that runs only while
// its `context` object is alive. A paste whose outcome is not Sent prints one
// line on standard error, whether or not anyone waits for the result:
// "stashbin: paste sent, not confirmed: <reason>" for SentUnconfirmed (the
// keystroke may still arrive), else "stashbin: nothing pasted: <reason>".
//
// Destruction interrupts the paster (WindowPaster::interrupt: a paste that
// waits for the user to answer the desktop's dialog ends), then waits for the
// work already asked for: at most one look-up and one paste (its patience,
// and on Wayland a second more for the compositor to confirm the keys).
//
// Threads: create, call and destroy on the GUI thread. The paster is used on
// the runner's thread only.
class PasteRunner final : public QObject {
    Q_OBJECT

public:
    // How long a paste waits for the window to get the focus back (and for
    // the Shift of Shift+Return to be let go): long enough for a window
    // manager to hand the focus back, short enough that a paste arriving
    // later would surprise nobody.
    static constexpr std::chrono::milliseconds kDefaultPatience{2000};

    explicit PasteRunner(std::unique_ptr<WindowPaster> paster,
                         std::chrono::milliseconds patience = kDefaultPatience);
    ~PasteRunner() override;

    PasteRunner(const PasteRunner&) = delete;
    PasteRunner& operator=(const PasteRunner&) = delete;

    // What findActiveWindow() found: the window, or why there is none (see
    // WindowPaster::whyNoActiveWindow).
    struct ActiveWindow {
        std::optional<PasteTarget> target;
        QString whyNone;  // empty when there is a target
    };

    // Asks which window is active now; `done` gets the answer.
    void findActiveWindow(QObject* context, std::function<void(ActiveWindow)> done);

    // Types `target`'s keystroke once it has the focus again (see
    // WindowPaster::pasteInto); `done`, when given, gets the result.
    void paste(const PasteTarget& target, QObject* context = nullptr,
               std::function<void(PasteResult)> done = {});

    // The one line for a paste that did not happen: "stashbin: nothing
    // pasted: <reason>" on standard error. Any thread.
    static void reportNothingPasted(const QString& reason);
    // The one line for a paste whose outcome is not Sent, on standard error
    // (see above). Any thread.
    static void report(const PasteResult& result);

private:
    std::unique_ptr<WindowPaster> paster_;
    const std::chrono::milliseconds patience_;
    SerialQueue queue_;  // last: its thread stops before the paster goes
};

}  // namespace stashbin
