#pragma once

#include "UniqueFd.h"

#include <QString>

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace stashbin {

class X11Connection;
class X11Ewmh;

// Follows the window the window manager names active (_NET_ACTIVE_WINDOW on
// the root; None where it names a window that is none of its clients, see
// X11Ewmh::activeClientWindow) as it changes, so that a look-up can tell
// which window was active before another one took the activation. The property is read once
// by create(), and again by a thread of this object's own after each change
// the server reports; each new value is kept with its window's class (see
// readWindowClass) and when it was seen. Only the X server is asked, never
// another client.
//
// Threads: recent() and following() from any thread: they copy the state the
// thread keeps, under one lock that is never held while waiting for the
// server. create() waits for the server on the calling thread (a few round
// trips); the destructor, on any thread, wakes the thread and waits for it
// (at most for the reply it is waiting for).
//
// Failure: when the connection breaks, following() turns false and what was
// seen before stays as it was.
class X11ActiveWindowWatch final {
public:
    using Clock = std::chrono::steady_clock;

    struct Activation {
        xcb_window_t window = XCB_WINDOW_NONE;  // None: the manager names none
        QString windowClass;                    // empty for None, or without one
        Clock::time_point since;
    };
    // How many activations are kept: the newest ones.
    static constexpr std::size_t kKept = 16;

    // Null, with `*error` set to one sentence, when the window manager keeps
    // no _NET_ACTIVE_WINDOW or no eventfd can be made.
    static std::unique_ptr<X11ActiveWindowWatch> create(std::unique_ptr<X11Connection> connection,
                                                        QString* error);
    ~X11ActiveWindowWatch();

    X11ActiveWindowWatch(const X11ActiveWindowWatch&) = delete;
    X11ActiveWindowWatch& operator=(const X11ActiveWindowWatch&) = delete;

    // The activations seen, oldest first; the last one is in force now.
    // Never empty. A value set again in a row is kept once.
    std::vector<Activation> recent() const;
    // False once the connection has broken.
    bool following() const;

private:
    X11ActiveWindowWatch(std::unique_ptr<X11Connection> connection, std::unique_ptr<X11Ewmh> ewmh,
                         UniqueFd wakeFd);
    // Reads the property and notes its value when it changed; false when
    // the connection broke.
    bool readActiveWindow();
    void run();

    const std::unique_ptr<X11Connection> connection_;
    const std::unique_ptr<X11Ewmh> ewmh_;
    const UniqueFd wakeFd_;
    std::thread thread_;

    // Guarded by mutex_.
    mutable std::mutex mutex_;
    std::vector<Activation> activations_;
    bool broken_ = false;
};

}  // namespace stashbin
