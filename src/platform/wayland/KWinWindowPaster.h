#pragma once

#include "FakeInputKeys.h"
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

struct org_kde_kwin_fake_input;
struct org_kde_plasma_window;
struct org_kde_plasma_window_management;
struct wl_callback;
struct wl_keyboard;
struct wl_registry;

namespace stashbin {

class WaylandConnection;

// The paster for KWin (Plasma 5.27 and 6): the windows and which one is
// active from its window management (org_kde_plasma_window_management), the
// keys typed through its fake input (org_kde_kwin_fake_input). KWin offers
// both only to a program whose executable an installed desktop entry names
// in Exec= and grants them in X-KDE-Wayland-Interfaces (the package installs
// one for the application); every other client does not see them. XWayland
// windows are KWin windows as well: this paster serves them too.
//
// Target: the window KWin names active. Our own windows (by their app_id,
// `ownAppIds`, in any case; KWin gives an XWayland window its class, 5.27 in
// lower case) are never a target: when one of them is the active one (the
// popup, which KWin activates as it opens), the target is the other window
// that lost the activation at most a second before ours got it, if any. The window class
// is the app_id. A target's `window` is a number of this object's own, from
// 2^32 up, so that it is never taken for an X window id.
//
// Paste: pasteInto() waits, at most `patience`, until KWin names the target
// active again, and 150 ms more (so the program has taken the keyboard focus
// it was given), then types the keystroke. KWin reads fake keys through the
// seat's keyboard map and its one modifier state, which the user's keyboard
// shares: a Shift still held from Shift+Return would turn Ctrl+V into
// Ctrl+Shift+V. So both Shift and both Alt keys are released first (a release
// of a key that is up changes nothing; one of a key held ends its modifier
// until it is pressed again), then the modifiers go down, the key goes down
// and up, the modifiers come up; the codes are those of the seat's keyboard
// map (FakeInputKeys), so a layout that moves `v` still types Ctrl+V. The
// call returns once KWin has answered a round trip made after the keys, so
// it has handled them. A target closed meanwhile gives TargetGone, one that
// lost the activation again before the keys went waits once more; nothing is
// typed while another window is active (as far as KWin has said). When the
// keys have not gone out in time the result is Failed; when KWin does not
// answer the round trip after them in time, SentUnconfirmed.
//
// Threads: the connection is run by a thread of this object's own, which
// reads KWin's events as they come and sends every request. activeWindow()
// and pasteInto() may be called from one other thread at a time, and
// activatedAppId() from any thread; they only look at the state that thread
// keeps, under one lock, and wait on it with deadlines. The lock is never
// held while waiting for KWin. create() waits for KWin on the calling thread,
// at most two seconds; the destructor, on any thread once no call is
// running, stops the connection's thread without waiting for KWin.
//
// Failure: when the connection breaks, activeWindow() finds no window,
// activatedAppId() none, and pasteInto() gives Failed.
class KWinWindowPaster final : public WindowPaster {
public:
    // Connects to `displayName` (null: WAYLAND_DISPLAY). Null when the
    // compositor is not KWin (no Wayland display, no answer, or none of
    // KWin's own globals), with `*error` left empty; null with `*error` set
    // to one sentence when it is KWin but does not let this program type or
    // follow the windows (no grant: the desktop entry is not installed, or
    // names another executable), or the connection broke while setting up.
    static std::unique_ptr<KWinWindowPaster> create(const char* displayName, QStringList ownAppIds,
                                                    QString* error);
    ~KWinWindowPaster() override;

    KWinWindowPaster(const KWinWindowPaster&) = delete;
    KWinWindowPaster& operator=(const KWinWindowPaster&) = delete;

    std::optional<PasteTarget> activeWindow() override;
    PasteResult pasteInto(const PasteTarget& target, std::chrono::milliseconds patience) override;

    // The app_id of the window KWin names active now (ours included);
    // nullopt when none is, it has no app_id, or the connection broke.
    std::optional<QString> activatedAppId() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Window {
        org_kde_plasma_window* handle = nullptr;
        std::uint64_t window = 0;
        QString appId;
        bool active = false;
        bool own = false;
        Clock::time_point activatedAt;
        std::optional<Clock::time_point> deactivatedAt;
    };
    // A paste handed to the connection's thread.
    struct Typing {
        enum class Outcome { Typed, TargetGone, FocusMoved, Broken };
        std::uint64_t window = 0;
        PasteKey key = PasteKey::CtrlV;
        std::optional<Clock::time_point> keysAt;  // once the target is seen active
        wl_callback* sync = nullptr;              // set once the keys are sent
        std::optional<Outcome> outcome;
    };

    explicit KWinWindowPaster(QStringList ownAppIds);
    bool setUp(const char* displayName, QString* error);
    bool roundTrip(std::unique_lock<std::mutex>& lock, Clock::time_point deadline);
    void run();
    // The typing's next step, on the connection's thread; returns how long
    // the connection may wait before the step after.
    std::chrono::milliseconds advanceTyping();
    void sendKeys(PasteKey key);
    Window* find(std::uint64_t window);
    Window* find(const org_kde_plasma_window* handle);
    const Window* active() const;
    PasteTarget targetOf(const Window& window) const;
    void addWindow(org_kde_plasma_window* handle);
    void markBroken();

    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version);
    static void onWindow(void* data, org_kde_plasma_window_management* management,
                         std::uint32_t id);
    static void onWindowWithUuid(void* data, org_kde_plasma_window_management* management,
                                 std::uint32_t id, const char* uuid);
    static void onAppId(void* data, org_kde_plasma_window* handle, const char* appId);
    static void onState(void* data, org_kde_plasma_window* handle, std::uint32_t flags);
    static void onUnmapped(void* data, org_kde_plasma_window* handle);
    static void onKeymap(void* data, wl_keyboard* keyboard, std::uint32_t format, int fd,
                         std::uint32_t size);
    static void onSyncDone(void* data, wl_callback* callback, std::uint32_t);

    const QStringList ownAppIds_;
    std::unique_ptr<WaylandConnection> connection_;
    bool kwin_ = false;  // KWin's own globals were announced
    org_kde_plasma_window_management* management_ = nullptr;
    std::uint32_t managementVersion_ = 0;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    std::thread thread_;

    // Everything below: guarded by mutex_; changes are announced on changed_.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Window> windows_;
    std::uint64_t nextWindow_;
    FakeInputKeys keys_;
    std::optional<Typing> typing_;
    bool broken_ = false;
    bool stopping_ = false;
};

}  // namespace stashbin
