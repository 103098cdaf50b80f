/*
 * Makes one thread wait on an xcb connection with a deadline: it drains events to a handler, asks
 * a caller's predicate, flushes, then sleeps in poll() on the connection and an eventfd.
 * waitUntil() is that loop, and waiting for a reply is the same loop with a predicate that polls
 * for one sequence number. The eventfd is written but never read back, so an interrupt is
 * permanent. sleepUntil() polls the eventfd alone and leaves the connection's events where they
 * are.
 */
#include "XcbWaiter.h"

#include "X11Connection.h"

#include <xcb/xcbext.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace stashbin {
namespace {

// Rounds up, so 0.3 ms left gives 1 and not 0, which would make the waiting loops spin until the
// deadline. Time already past gives 0, because poll() takes a negative timeout as no limit.
int pollTimeoutMs(XcbWaiter::Clock::duration left) {
    using namespace std::chrono;
    const auto ms = ceil<milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

}  // namespace

std::unique_ptr<XcbWaiter> XcbWaiter::create(X11Connection& connection, QString* error) {
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        if (error != nullptr) {
            *error =
                QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        return nullptr;
    }
    return std::unique_ptr<XcbWaiter>(new XcbWaiter(connection, wakeFd));
}

XcbWaiter::XcbWaiter(X11Connection& connection, int wakeFd)
    : connection_(connection), c_(connection.get()), wakeFd_(wakeFd) {}

XcbWaiter::~XcbWaiter() {
    ::close(wakeFd_);
}

void XcbWaiter::interrupt() {
    // Set before the write, so that a thread woken by the eventfd already finds the flag true.
    interrupted_.store(true);
    const std::uint64_t one = 1;
    // The eventfd stays readable from now on, so every later poll() returns
    // at once; a failed write (counter full) leaves it readable as well.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

void XcbWaiter::markBroken() {
    if (!broken_) {
        std::fprintf(stderr,
                     "stashbin: the X connection that reads the clipboard broke; copies are not "
                     "recorded until Stashbin is started again\n");
    }
    broken_ = true;
}

// With `queuedOnly` it takes just the events xcb has already read; otherwise xcb may also read the
// socket. Each event is freed after its handler returns, so a handler must not keep the pointer.
void XcbWaiter::dispatch(bool queuedOnly) {
    for (;;) {
        const XcbReply<xcb_generic_event_t> event(queuedOnly ? xcb_poll_for_queued_event(c_)
                                                             : xcb_poll_for_event(c_));
        if (!event) {
            return;
        }
        if (handler_) {
            handler_(event.get());
        }
    }
}

XcbWaiter::Status XcbWaiter::waitUntil(const std::function<bool()>& ready,
                                       Clock::time_point deadline) {
    for (;;) {
        if (interrupted_.load()) {
            return Status::Interrupted;
        }
        dispatch(false);
        if (connection_.hasError()) {
            markBroken();
            return Status::Failed;
        }
        if (ready()) {
            return Status::Ok;
        }
        // Flushing may read what the server sent into xcb's queue, and so may
        // `ready` (a reply check does); poll() below does not see data
        // already queued, so the queue is emptied after both.
        if (xcb_flush(c_) <= 0) {
            markBroken();
            return Status::Failed;
        }
        dispatch(true);
        if (ready()) {
            return Status::Ok;
        }
        const auto now = Clock::now();
        // Checked after `ready`, so a deadline already past still gets one full pass and can end
        // in Ok.
        if (now >= deadline) {
            return Status::TimedOut;
        }
        pollfd fds[] = {{connection_.fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A signal (EINTR) is no failure: the next pass works out the time left anew.
        if (::poll(fds, 2, pollTimeoutMs(deadline - now)) < 0 && errno != EINTR) {
            markBroken();
            return Status::Failed;
        }
    }
}

XcbWaiter::Status XcbWaiter::awaitRawReply(unsigned int sequence, Clock::time_point deadline,
                                           void** reply) {
    *reply = nullptr;
    bool done = false;
    const Status status = waitUntil(
        [&] {
            if (!done) {
                xcb_generic_error_t* error = nullptr;
                // Nonzero means the request is settled, by a reply or by an error; 0 means neither
                // has come yet.
                done = xcb_poll_for_reply(c_, sequence, reply, &error) != 0;
                const XcbReply<xcb_generic_error_t> errorGuard(error);
            }
            return done;
        },
        deadline);
    if (status != Status::Ok) {
        // The reply may still come; xcb discards it when it does.
        xcb_discard_reply(c_, sequence);
        return status;
    }
    // Settled without a reply means that the server sent an error.
    return *reply != nullptr ? Status::Ok : Status::Refused;
}

void XcbWaiter::sleepUntil(Clock::time_point deadline) const {
    for (;;) {
        const auto now = Clock::now();
        if (interrupted_.load() || now >= deadline) {
            return;
        }
        pollfd fd{wakeFd_, POLLIN, 0};
        ::poll(&fd, 1, pollTimeoutMs(deadline - now));
    }
}

}  // namespace stashbin
