#include "X11ActiveWindowWatch.h"

#include "X11Connection.h"
#include "X11Ewmh.h"
#include "X11WindowClass.h"
#include "XcbReply.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace stashbin {

std::unique_ptr<X11ActiveWindowWatch> X11ActiveWindowWatch::create(
    std::unique_ptr<X11Connection> connection, QString* error) {
    auto ewmh = std::make_unique<X11Ewmh>(connection->get(), connection->root());
    xcb_connection_t* c = connection->get();
    // Changes are reported from here on, so none made after the first read
    // is missed.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    const XcbReply<xcb_generic_error_t> selectError(xcb_request_check(
        c, xcb_change_window_attributes_checked(c, connection->root(), XCB_CW_EVENT_MASK, &mask)));
    if (selectError || !ewmh->supportsActiveWindow()) {
        *error = QStringLiteral(
            "the window manager does not name the active window "
            "(no _NET_ACTIVE_WINDOW in _NET_SUPPORTED)");
        return nullptr;
    }
    UniqueFd wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd) {
        *error = QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    std::unique_ptr<X11ActiveWindowWatch> watch(
        new X11ActiveWindowWatch(std::move(connection), std::move(ewmh), std::move(wakeFd)));
    if (!watch->readActiveWindow()) {
        *error = QStringLiteral("the X connection broke");
        return nullptr;
    }
    watch->thread_ = std::thread(&X11ActiveWindowWatch::run, watch.get());
    return watch;
}

X11ActiveWindowWatch::X11ActiveWindowWatch(std::unique_ptr<X11Connection> connection,
                                           std::unique_ptr<X11Ewmh> ewmh, UniqueFd wakeFd)
    : connection_(std::move(connection)), ewmh_(std::move(ewmh)), wakeFd_(std::move(wakeFd)) {}

X11ActiveWindowWatch::~X11ActiveWindowWatch() {
    // create() can drop the object before its thread starts, and then there is nothing to join.
    // Otherwise the write wakes poll(), which has no timeout of its own.
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
        thread_.join();
    }
}

std::vector<X11ActiveWindowWatch::Activation> X11ActiveWindowWatch::recent() const {
    const std::lock_guard lock(mutex_);
    return activations_;
}

bool X11ActiveWindowWatch::following() const {
    const std::lock_guard lock(mutex_);
    return !broken_;
}

bool X11ActiveWindowWatch::readActiveWindow() {
    const std::optional<xcb_window_t> window = ewmh_->activeClientWindow();
    if (connection_->hasError()) {
        return false;
    }
    // A property deleted meanwhile counts as naming none.
    Activation activation;
    activation.window = window.value_or(XCB_WINDOW_NONE);
    if (activation.window != XCB_WINDOW_NONE) {
        activation.windowClass =
            readWindowClass(connection_->get(), activation.window).value_or(QString());
    }
    activation.since = Clock::now();
    const std::lock_guard lock(mutex_);
    if (!activations_.empty() && activations_.back().window == activation.window) {
        return true;
    }
    if (activations_.size() == kKept) {
        activations_.erase(activations_.begin());
    }
    activations_.push_back(std::move(activation));
    return true;
}

void X11ActiveWindowWatch::run() {
    xcb_connection_t* c = connection_->get();
    const xcb_window_t root = connection_->root();
    const xcb_atom_t atom = ewmh_->activeWindowAtom();
    // A window activated before the manager lists it as a client counts once
    // it is listed.
    const xcb_atom_t clients = ewmh_->clientListAtom();
    for (;;) {
        // Every event the server sent, including those read while waiting
        // for a reply; then the property once, when it changed.
        bool changed = false;
        while (const XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
                const auto* notify =
                    reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                changed = changed || (notify->window == root &&
                                      (notify->atom == atom || notify->atom == clients));
            }
        }
        if (connection_->hasError() || (changed && !readActiveWindow())) {
            break;
        }
        if (changed) {
            continue;  // events may have come with the reply
        }
        pollfd fds[2] = {{connection_->fd(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            return;  // the destructor asks to stop
        }
    }
    const std::lock_guard lock(mutex_);
    broken_ = true;
}

}  // namespace stashbin
