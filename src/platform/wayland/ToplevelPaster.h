#pragma once

#include "ToplevelWindows.h"
#include "WindowPaster.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct wl_callback;
struct wl_registry;

namespace stashbin {

class WaylandConnection;

// What the Wayland pasters share, whatever protocols they follow the windows
// and type through (WaylandWindowPaster: wlroots'; KWinWindowPaster: KWin's):
// a connection of their own run by a thread of this object's, the window
// list that connection keeps up to date (ToplevelWindows), and the paste
// handed from the caller's thread to the connection's.
//
// Target: ToplevelWindows::target(), never one of our own windows.
//
// Paste: pasteInto() waits, at most `patience`, until the compositor names
// the target activated again; the connection's thread then readies the keys
// (prepareKeys()), waits kKeysSettle, and, the target still activated, types
// the keystroke (sendKeys()) and asks for a round trip; the call returns once
// the compositor has answered it, so the keys have been handled. A target
// closed meanwhile gives TargetGone; one that lost the activation again
// before the keys went waits once more: nothing is typed while another window
// is activated (as far as the compositor has said). When the keys have not
// gone out a second after the patience the result is Failed (they never go);
// when the compositor has not answered the round trip after them by then,
// SentUnconfirmed: they wait in its queue, and reach the window that has the
// focus once it wakes.
//
// Threads: the connection's thread reads the compositor's events as they
// come (so none pile up between pastes), runs every handler and sends every
// request. activeWindow() and pasteInto() may be called from one other thread
// at a time, and activatedAppId() from any thread; they only look at the
// state that thread keeps, under one lock, and wait on it with deadlines, so
// a frozen compositor stalls a paste at most `patience` plus a second. The
// lock is never held while waiting for the compositor.
//
// Failure: once the connection breaks (the compositor went away, or refused a
// request), activeWindow() finds no window, activatedAppId() none, and
// pasteInto() gives Failed.
//
// For the subclass: it sets up in its create() (connect(), then round trips
// under lockState(); on the creating thread), then start()s the thread; its
// destructor calls stop() before it destroys the proxies the thread uses. Its
// handlers run on the connection's thread with the lock held and report to
// windows(), calling windowsChanged() after a change.
class ToplevelPaster : public WindowPaster {
public:
    // Between the target's activation and the keys: XWayland drops a key that
    // comes right with a new keyboard map (a virtual keyboard's first keys),
    // and the real Konsole (Qt 5) on KWin missed about every other paste typed
    // right after its window was activated again.
    static constexpr std::chrono::milliseconds kKeysSettle{150};

    ~ToplevelPaster() override;

    ToplevelPaster(const ToplevelPaster&) = delete;
    ToplevelPaster& operator=(const ToplevelPaster&) = delete;

    std::optional<PasteTarget> activeWindow() final;
    PasteResult pasteInto(const PasteTarget& target, std::chrono::milliseconds patience) final;

    // The app_id of the window the compositor names activated now, ours
    // included; absent when none is, it has no app_id yet, or the connection
    // broke. Cheap (a look at the window list under the lock, never a wait on
    // the compositor): any thread.
    std::optional<QString> activatedAppId() const;

protected:
    using Clock = std::chrono::steady_clock;

    // `compositor` names it in the reasons given ("the compositor", "KWin").
    ToplevelPaster(QStringList ownAppIds, QString compositor);

    // Connects to `displayName` (null: WAYLAND_DISPLAY); each global comes to
    // onGlobal(). False, with `*error` set, when there is no Wayland display.
    bool connect(const char* displayName, QString* error);
    WaylandConnection& connection() const { return *connection_; }
    std::unique_lock<std::mutex> lockState() const { return std::unique_lock(mutex_); }
    // A round trip under `lock`, at most until `deadline`; false when it did
    // not come in time or the connection broke.
    bool roundTrip(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    bool broken() const { return broken_; }
    void start();
    // Ends the connection's thread without waiting for the compositor.
    // Idempotent; on any thread once no call is running.
    void stop();

    // Under the lock, on the connection's thread (or while setting up).
    ToplevelWindows& windows() { return windows_; }
    void windowsChanged();
    void markBroken();

    // Each global the registry announces, except the seats.
    virtual void onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version) = 0;
    // The target is activated: kKeysSettle before sendKeys().
    virtual void prepareKeys() {}
    virtual void sendKeys(PasteKey key) = 0;

private:
    // A paste handed to the connection's thread.
    struct Typing {
        enum class Outcome { Typed, TargetGone, FocusMoved, Broken };
        std::uint64_t window = 0;
        PasteKey key = PasteKey::CtrlV;
        std::optional<Clock::time_point> keysAt;  // once the target is seen activated
        wl_callback* sync = nullptr;              // once the keys are sent, until answered
        std::optional<Outcome> outcome;
    };

    void run();
    // The typing's next step, on the connection's thread; returns how long
    // the connection may wait before the step after.
    std::chrono::milliseconds advanceTyping();
    static void onSyncDone(void* data, wl_callback* callback, std::uint32_t);

    const QString compositor_;
    std::unique_ptr<WaylandConnection> connection_;
    std::thread thread_;

    // Everything below: guarded by mutex_; changes are announced on changed_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    ToplevelWindows windows_;
    std::optional<Typing> typing_;
    bool broken_ = false;
    bool stopping_ = false;
};

}  // namespace stashbin
