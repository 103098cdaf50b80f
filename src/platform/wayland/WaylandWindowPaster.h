#pragma once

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
#include <vector>

struct wl_array;
struct wl_callback;
struct wl_display;
struct wl_output;
struct wl_registry;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace stashbin {

class PasteKeymap;
class WaylandConnection;

// The Wayland paster, for compositors that tell a client about every toplevel
// window (zwlr_foreign_toplevel_manager_v1) and let it type through a
// keyboard of its own (zwp_virtual_keyboard_manager_v1), as the wlroots ones
// (sway) do. The compositor hands the keys to whatever has the keyboard
// focus, XWayland windows included.
//
// Target: the toplevel the compositor names activated. Our own windows (by
// their app_id, `ownAppIds`) are never a target: when one of them is the
// activated one (the popup, which the compositor activates as it opens), the
// target is the other toplevel that lost the activation at most a second
// before ours got it, if any. The window class is the app_id (for an XWayland
// window sway gives the class part of WM_CLASS). A target's `window` is a
// number of this object's own, from 2^32 up, so that it is never taken for
// an X window id.
//
// Paste: pasteInto() waits, at most `patience`, until the compositor names
// the target activated again, then types the keystroke with a US keyboard
// map (PasteKeymap): first a bare modifiers event makes that keyboard the
// seat's current one, then, 150 ms later (XWayland drops a key that comes
// right with a new keyboard map), the modifiers go down, the key goes down
// and up, the modifiers come up; the call returns once the compositor has
// answered a round trip made after them, so they have been delivered. The
// compositor sends a client the modifiers of the keyboard that typed the key,
// so a Shift still held on the user's keyboard does not change the keystroke
// (and which keys are held there cannot be asked of it). A target closed
// meanwhile gives TargetGone, one that lost the activation again before the
// keys went waits once more; nothing is ever typed while another toplevel is
// activated (as far as the compositor has said). When the keys have not gone
// out in time the result is Failed (they never go); when the compositor does
// not answer the round trip after them in time, SentUnconfirmed: they wait
// in its queue, and reach the window that has the focus once it wakes.
//
// Threads: the connection is run by a thread of this object's own, which
// reads the compositor's events as they come (so none pile up between pastes)
// and sends every request. activeWindow() and pasteInto() may be called from
// one other thread at a time; they only look at the state that thread keeps,
// under one lock, and wait on it with deadlines, so a frozen compositor
// stalls a paste at most `patience` plus a second. The lock is never held
// while waiting for the compositor. create() waits for the compositor on the
// calling thread, at most two seconds, before the connection's thread
// starts; the destructor, on any thread once no call is running, stops that
// thread without waiting for the compositor.
//
// Failure: when the connection breaks (the compositor went away, or refused
// a request), activeWindow() finds no window and pasteInto() gives Failed.
class WaylandWindowPaster final : public WindowPaster {
public:
    // Connects to `displayName` (null: WAYLAND_DISPLAY). Null, with `*error`
    // set to one sentence, when there is no Wayland display, the compositor
    // lacks either protocol or a seat, refuses the virtual keyboard, or does
    // not answer within two seconds.
    static std::unique_ptr<WaylandWindowPaster> create(const char* displayName,
                                                       QStringList ownAppIds, QString* error);
    ~WaylandWindowPaster() override;

    WaylandWindowPaster(const WaylandWindowPaster&) = delete;
    WaylandWindowPaster& operator=(const WaylandWindowPaster&) = delete;

    std::optional<PasteTarget> activeWindow() override;
    PasteResult pasteInto(const PasteTarget& target, std::chrono::milliseconds patience) override;

    // The app_id of the toplevel the compositor names activated now, our own
    // windows included; absent when none is, when it has no app_id yet, or
    // when the connection broke. Cheap (a look at the window list under the
    // lock, never a wait on the compositor): any thread.
    std::optional<QString> activatedAppId() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Toplevel {
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        std::uint64_t window = 0;
        QString appId, pendingAppId;  // pending: until the next done event
        bool activated = false, pendingActivated = false;
        bool own = false;
        Clock::time_point activatedAt;
        std::optional<Clock::time_point> deactivatedAt;
    };
    // A paste handed to the connection's thread.
    struct Typing {
        enum class Stage { Asked, Settling, Sent };
        enum class Outcome { Typed, TargetGone, FocusMoved, Broken };
        std::uint64_t window = 0;
        PasteKey key = PasteKey::CtrlV;
        Stage stage = Stage::Asked;
        Clock::time_point keysAt;  // Settling: when the keys go
        wl_callback* sync = nullptr;
        std::optional<Outcome> outcome;
    };

    WaylandWindowPaster(QStringList ownAppIds, std::unique_ptr<PasteKeymap> keymap);
    bool setUp(const char* displayName, QString* error);
    // One round of the connection: dispatches what came, sends what is
    // queued, waits (the lock released) at most `timeout` for more or for a
    // wake-up. False when the connection broke.
    bool pump(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds timeout);
    bool roundTrip(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    void run();
    // The typing's next step, on the connection's thread; returns how long
    // the connection may wait before the step after.
    std::chrono::milliseconds advanceTyping();
    void sendKeys(PasteKey key);
    void wake();
    Toplevel* find(std::uint64_t window);
    Toplevel* find(const zwlr_foreign_toplevel_handle_v1* handle);
    // The activated toplevel most recently activated, or null. Under mutex_.
    const Toplevel* activated() const;
    PasteTarget targetOf(const Toplevel& toplevel) const;
    void markBroken();

    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version);
    static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1* manager,
                           zwlr_foreign_toplevel_handle_v1* handle);
    static void onManagerFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager);
    static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title);
    static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId);
    static void onOutputEnter(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                              wl_output* output);
    static void onOutputLeave(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                              wl_output* output);
    static void onState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* state);
    static void onDone(void* data, zwlr_foreign_toplevel_handle_v1* handle);
    static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle);
    static void onParent(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                         zwlr_foreign_toplevel_handle_v1* parent);
    static void onSyncDone(void* data, wl_callback* callback, std::uint32_t);

    const QStringList ownAppIds_;
    const std::unique_ptr<PasteKeymap> keymap_;
    std::unique_ptr<WaylandConnection> connection_;
    wl_display* display_ = nullptr;  // the connection's
    zwlr_foreign_toplevel_manager_v1* toplevelManager_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::thread thread_;

    // Everything below: guarded by mutex_; changes are announced on changed_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Toplevel> toplevels_;
    std::uint64_t nextWindow_;
    std::optional<Typing> typing_;
    bool broken_ = false;
    bool stopping_ = false;
};

}  // namespace stashbin
