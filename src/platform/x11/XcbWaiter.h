#pragma once

#include "ClipboardSource.h"
#include "XcbReply.h"

#include <QString>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace stashbin {

class X11Connection;

// Waits on one xcb connection with deadlines, and can be interrupted from
// any thread: the only way the thread that reads the clipboard ever blocks.
//
// Every event that arrives while it waits goes to the event handler, in the
// order the server sent them. All waiting is poll() on the connection and on
// an eventfd that interrupt() writes, so interrupt() ends any wait within
// one wake-up, and every wait after it returns at once.
//
// Failure: when the connection breaks (the server went away or closed it),
// one line on standard error says that copies are no longer recorded (once),
// the wait in progress returns Failed and broken() is true from then on.
//
// Threads: created on any thread, then used by one thread only, except
// interrupt() and interrupted(), which any thread may call at any time. The
// connection must outlive it.
class XcbWaiter final {
public:
    using Clock = std::chrono::steady_clock;
    using Status = ClipboardData::Status;
    using EventHandler = std::function<void(const xcb_generic_event_t*)>;

    // Null, and `*error` (when given) set to one line, when no eventfd can be
    // made.
    static std::unique_ptr<XcbWaiter> create(X11Connection& connection, QString* error = nullptr);

    ~XcbWaiter();
    XcbWaiter(const XcbWaiter&) = delete;
    XcbWaiter& operator=(const XcbWaiter&) = delete;

    // Where the events go; until it is set they are dropped.
    void setEventHandler(EventHandler handler) { handler_ = std::move(handler); }

    // Handles events (and runs `ready` after each batch) until `ready` returns
    // true (Ok), `deadline` passes (TimedOut), interrupt() is called
    // (Interrupted) or the connection breaks (Failed). Flushes the requests
    // made before it.
    Status waitUntil(const std::function<bool()>& ready, Clock::time_point deadline);

    // The reply to request `sequence` (of type Reply), within `deadline`: Ok
    // with the reply, Refused when the server answered with an error (which
    // is freed here), else as waitUntil(). A reply that comes after a failed
    // wait is discarded by xcb.
    template <typename Reply>
    Status awaitReply(unsigned int sequence, Clock::time_point deadline, XcbReply<Reply>* reply) {
        void* raw = nullptr;
        const Status status = awaitRawReply(sequence, deadline, &raw);
        reply->reset(static_cast<Reply*>(raw));
        return status;
    }

    // Sleeps until `deadline` or interrupt(), whichever comes first, without
    // touching the connection.
    void sleepUntil(Clock::time_point deadline) const;

    void interrupt();
    bool interrupted() const { return interrupted_.load(); }

    bool broken() const { return broken_; }
    // Notes that the connection broke, saying so the first time.
    void markBroken();

private:
    XcbWaiter(X11Connection& connection, int wakeFd);
    Status awaitRawReply(unsigned int sequence, Clock::time_point deadline, void** reply);
    void dispatch(bool queuedOnly);

    X11Connection& connection_;
    xcb_connection_t* const c_;
    const int wakeFd_;
    std::atomic<bool> interrupted_{false};
    bool broken_ = false;
    EventHandler handler_;
};

}  // namespace stashbin
