#include "WaylandConnection.h"

#include <wayland-client.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace stashbin {

std::unique_ptr<WaylandConnection> WaylandConnection::open(const char* displayName,
                                                           GlobalHandler onGlobal, QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return nullptr;
    };
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection);
    connection->onGlobal_ = std::move(onGlobal);
    connection->wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!connection->wakeFd_) {
        return fail(
            QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    connection->display_ = wl_display_connect(displayName);
    if (connection->display_ == nullptr) {
        return fail(QStringLiteral("cannot connect to the Wayland display"));
    }
    static const wl_registry_listener registryListener{&WaylandConnection::onGlobal,
                                                       &WaylandConnection::onGlobalRemove};
    connection->registry_ = wl_display_get_registry(connection->display_);
    wl_registry_add_listener(connection->registry_, &registryListener, connection.get());
    return connection;
}

WaylandConnection::~WaylandConnection() {
    // open() drops a half-built object when the eventfd or the connection fails; the seat and the
    // registry are then still null too.
    if (display_ == nullptr) {
        return;
    }
    if (seat_ != nullptr) {
        wl_seat_destroy(seat_);
    }
    if (registry_ != nullptr) {
        wl_registry_destroy(registry_);
    }
    // Disconnecting does not send what is still queued, so the last requests, such as those from
    // the owner's destroyed proxies, go out here.
    wl_display_flush(display_);
    wl_display_disconnect(display_);
}

void WaylandConnection::wake() {
    const std::uint64_t one = 1;
    // The eventfd adds up what is written, so several wakes before the next read end one wait. The
    // write can only be refused when the counter is full, and then the descriptor is readable
    // anyway.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

bool WaylandConnection::poll(std::vector<pollfd>& extra, std::chrono::milliseconds timeout,
                             std::unique_lock<std::mutex>* lock) {
    bool prepared = false;
    short events = POLLIN;
    if (!broken_) {
        // Preparing fails while events already read wait in the queue, so they are dispatched
        // first. Going to sleep with them queued could wait for data that has already come.
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) {
                broken_ = true;
                break;
            }
        }
        if (!broken_) {
            prepared = true;
            if (wl_display_flush(display_) < 0) {
                if (errno == EAGAIN) {
                    events |= POLLOUT;  // the compositor is slow to read: send the rest once it can
                } else {
                    wl_display_cancel_read(display_);
                    prepared = false;
                    broken_ = true;
                }
            }
        }
    }

    // The wake-up, the connection, then the caller's.
    std::vector<pollfd> fds;
    fds.reserve(2 + extra.size());
    fds.push_back({wakeFd_.get(), POLLIN, 0});
    // poll() skips a negative descriptor. Keeping the entry leaves the caller's descriptors at
    // index 2 and up in either case.
    fds.push_back({prepared ? wl_display_get_fd(display_) : -1, events, 0});
    fds.insert(fds.end(), extra.begin(), extra.end());
    const int timeoutMs = static_cast<int>(std::clamp<std::int64_t>(timeout.count(), -1, INT_MAX));
    if (lock != nullptr) {
        lock->unlock();
    }
    const int n = ::poll(fds.data(), fds.size(), timeoutMs);
    // Saved at once, because taking the lock again may change errno.
    const int pollErrno = errno;
    if (lock != nullptr) {
        lock->lock();
    }
    if (n < 0 && pollErrno != EINTR) {
        if (prepared) {
            wl_display_cancel_read(display_);
        }
        broken_ = true;
        for (pollfd& p : extra) {
            p.revents = 0;
        }
        return false;
    }
    // A prepared read must end in either a read or a cancel, also after a timeout or when only the
    // wake-up fired; otherwise the next reader could block.
    if (prepared) {
        if (n > 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            if (wl_display_read_events(display_) < 0) {
                broken_ = true;
            }
        } else {
            wl_display_cancel_read(display_);
        }
        if (!broken_ && wl_display_dispatch_pending(display_) < 0) {
            broken_ = true;
        }
    }
    if (n > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        // One read sets the counter back to zero, however many wakes it holds.
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_.get(), &count, sizeof count);
    }
    for (std::size_t i = 0; i < extra.size(); ++i) {
        extra[i].revents = n > 0 ? fds[2 + i].revents : 0;
    }
    return !broken_;
}

namespace {

void onRoundTripDone(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener kRoundTripListener{&onRoundTripDone};

}  // namespace

WaylandConnection::Sync::Sync(WaylandConnection& connection)
    : callback_(wl_display_sync(connection.display())) {
    // Null on a connection in error: never done.
    if (callback_ != nullptr) {
        wl_callback_add_listener(callback_, &kRoundTripListener, &done_);
    }
}

WaylandConnection::Sync::~Sync() {
    // Destroying the callback also keeps a late answer from writing to done_ after this object is
    // gone.
    if (callback_ != nullptr) {
        wl_callback_destroy(callback_);
    }
}

bool WaylandConnection::roundTrip(std::chrono::steady_clock::time_point deadline,
                                  std::unique_lock<std::mutex>* lock) {
    using namespace std::chrono;
    if (broken_) {
        return false;
    }
    const Sync sync(*this);
    std::vector<pollfd> none;
    while (!sync.done()) {
        // Rounded up: with 0.4 ms left this waits 1 ms, where rounding down would give 0 and end
        // the loop before the deadline.
        const auto left = ceil<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds{0} || !poll(none, left, lock)) {
            break;
        }
    }
    return sync.done() && !broken_;
}

void WaylandConnection::onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                                 const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandConnection*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        if (self->seat_ == nullptr) {  // the first seat is the user's
            self->seat_ =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            static const wl_seat_listener seatListener{&WaylandConnection::onSeatCapabilities,
                                                       nullptr};
            wl_seat_add_listener(self->seat_, &seatListener, self);
        }
        return;
    }
    if (self->onGlobal_) {
        self->onGlobal_(registry, name, interface, version);
    }
}

void WaylandConnection::onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

void WaylandConnection::onSeatCapabilities(void* data, wl_seat*, std::uint32_t capabilities) {
    static_cast<WaylandConnection*>(data)->seatCapabilities_ = capabilities;
}

}  // namespace stashbin
