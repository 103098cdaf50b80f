#pragma once

#include "UniqueFd.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct pollfd;
struct wl_callback;
struct wl_display;
struct wl_registry;
struct wl_seat;

namespace stashbin {

// A client connection to the Wayland compositor of our own (never Qt's),
// with what every Wayland part of ours needs of it: the registry, the first
// seat (the user's), an eventfd that wakes its wait from any thread, the one
// loop that reads and sends, poll() on the connection, the wake-up and the
// caller's own descriptors, and a round trip with a deadline.
//
// Sending: requests queued are sent at each round; when the compositor is
// slow to read and a part stays unsent, the round also waits until the
// connection takes more, so no request waits for an unrelated wake-up.
//
// Failure: once a call on the connection fails (the compositor went away,
// or it refused a request), broken() is true for good; poll() then only
// waits on the wake-up and the caller's descriptors.
//
// Threads: one thread runs the connection (poll() and every request and
// event handler), except wake(), which any thread may call.
class WaylandConnection {
public:
    // Told of each global the registry announces, except the seats, during
    // a poll() (on the thread that runs the connection).
    using GlobalHandler = std::function<void(wl_registry* registry, std::uint32_t name,
                                             const char* interface, std::uint32_t version)>;

    // Connects to `displayName` (null: WAYLAND_DISPLAY) and asks for the
    // globals, which come with the first poll(). Null, with `*error` (when
    // given) set to one sentence, when there is no Wayland display or no
    // eventfd.
    static std::unique_ptr<WaylandConnection> open(const char* displayName, GlobalHandler onGlobal,
                                                   QString* error);
    // Destroys the seat and the registry and disconnects; the owner has
    // destroyed its own proxies before.
    ~WaylandConnection();

    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return display_; }
    // The first seat announced; null until the first round trip is done,
    // and when the compositor has none.
    wl_seat* seat() const { return seat_; }
    // The seat's capabilities (WL_SEAT_CAPABILITY_*) as it last announced
    // them; 0 until it has.
    std::uint32_t seatCapabilities() const { return seatCapabilities_; }
    bool broken() const { return broken_; }

    // Ends a poll() in progress at once (or the next one). Thread-safe.
    void wake();

    // One round: dispatches the events already read, sends the requests
    // queued, waits at most `timeout` (negative: without limit) for events,
    // a wake-up, room to send the rest (when a part stayed unsent) or any of
    // `extra`, then reads and dispatches the events that came. Sets the
    // revents of `extra` (zero when the wait ended without them). `lock`,
    // when given, is released while waiting and held while dispatching.
    // False when the connection is broken.
    bool poll(std::vector<pollfd>& extra, std::chrono::milliseconds timeout,
              std::unique_lock<std::mutex>* lock = nullptr);

    // Asks the compositor for a reply after everything sent so far and runs
    // rounds (see poll()) until it comes or `deadline` passes. False when it
    // did not come in time or the connection broke.
    bool roundTrip(std::chrono::steady_clock::time_point deadline,
                   std::unique_lock<std::mutex>* lock = nullptr);

    // A round trip whose rounds the caller runs: done() once the compositor
    // has answered a request sent at construction, so every event it sent
    // before has been dispatched. Made and used on the connection's thread.
    class Sync {
    public:
        explicit Sync(WaylandConnection& connection);
        ~Sync();
        Sync(const Sync&) = delete;
        Sync& operator=(const Sync&) = delete;
        bool done() const { return done_; }

    private:
        wl_callback* callback_;
        bool done_ = false;
    };

private:
    WaylandConnection() = default;

    static void onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                         const char* interface, std::uint32_t version);
    static void onGlobalRemove(void* data, wl_registry* registry, std::uint32_t name);
    static void onSeatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    std::uint32_t seatCapabilities_ = 0;
    GlobalHandler onGlobal_;
    UniqueFd wakeFd_;
    bool broken_ = false;
};

}  // namespace stashbin
