#include "X11ClipboardTargetsWatch.h"

#include "XcbReply.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xfixes.h>

#include <algorithm>

namespace stashbin {

std::unique_ptr<X11ClipboardTargetsWatch> X11ClipboardTargetsWatch::create() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr) {
        return nullptr;
    }
    // Qt has asked for XFixes already: this reads what it was told.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) {
        return nullptr;
    }
    const xcb_atom_t clipboard = internAtom(connection, "CLIPBOARD");
    const xcb_atom_t targets = internAtom(connection, "TARGETS");
    if (clipboard == XCB_ATOM_NONE || targets == XCB_ATOM_NONE) {
        return nullptr;
    }
    std::unique_ptr<X11ClipboardTargetsWatch> watch(
        new X11ClipboardTargetsWatch(connection, xfixes->first_event, clipboard, targets));
    QCoreApplication::instance()->installNativeEventFilter(watch.get());
    return watch;
}

X11ClipboardTargetsWatch::X11ClipboardTargetsWatch(xcb_connection_t* connection,
                                                   std::uint8_t xfixesFirstEvent,
                                                   xcb_atom_t clipboard, xcb_atom_t targets)
    : connection_(connection),
      resourceIdMask_(xcb_get_setup(connection)->resource_id_mask),
      xfixesFirstEvent_(xfixesFirstEvent),
      clipboard_(clipboard),
      targets_(targets) {}

// The native event filter's own destructor takes it off the application.
X11ClipboardTargetsWatch::~X11ClipboardTargetsWatch() = default;

void X11ClipboardTargetsWatch::written() {
    const std::lock_guard lock(mutex_);
    ours_ = true;
    ++ownership_;
    since_ = 0;
    fetchedBy_.clear();
}

bool X11ClipboardTargetsWatch::waitUntilFetchedBy(xcb_window_t windowOfClient,
                                                  Clock::time_point deadline) {
    const std::uint32_t client = clientOf(windowOfClient);
    const auto fetched = [&] {
        return !ours_ ||
               std::find(fetchedBy_.begin(), fetchedBy_.end(), client) != fetchedBy_.end();
    };
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return interrupted_ || fetched(); });
    return !interrupted_ && fetched();
}

void X11ClipboardTargetsWatch::interrupt() {
    {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    changed_.notify_all();
}

bool X11ClipboardTargetsWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                                 qintptr* /*result*/) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notice->selection == clipboard_) {
            // Qt asks for these notices on the window it owns selections with.
            ownerChanged(notice->owner == notice->window, notice->selection_timestamp);
        }
    } else if (type == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->selection == clipboard_ && request->target == targets_) {
            targetsAsked(request->requestor, request->time);
        }
    }
    return false;  // Qt handles every event as before
}

void X11ClipboardTargetsWatch::ownerChanged(bool ours, xcb_timestamp_t since) {
    std::unique_lock lock(mutex_);
    if (!ours_) {
        return;  // another owner took the clipboard after our latest write
    }
    if (ours) {
        // Our write's notice, or a later write's (whose written() this one
        // stands for too).
        if (since > since_) {
            since_ = since;
            ++ownership_;
            fetchedBy_.clear();
        }
        return;
    }
    // The server tells of owner changes in their order: another owner's
    // notice before our own is from before our write.
    if (since_ == 0) {
        return;
    }
    ours_ = false;
    lock.unlock();
    changed_.notify_all();
}

void X11ClipboardTargetsWatch::targetsAsked(xcb_window_t requestor, xcb_timestamp_t time) {
    std::uint64_t ownership = 0;
    {
        const std::lock_guard lock(mutex_);
        if (!ours_ || since_ == 0 || (time != XCB_CURRENT_TIME && time < since_)) {
            return;  // not for our latest write: Qt turns it down or serves an older one
        }
        ownership = ownership_;
    }
    // Qt answers once this filter returns; the count waits until it has.
    QMetaObject::invokeMethod(
        this,
        [this, client = clientOf(requestor), ownership] { targetsAnswered(client, ownership); },
        Qt::QueuedConnection);
}

void X11ClipboardTargetsWatch::targetsAnswered(std::uint32_t client, std::uint64_t ownership) {
    xcb_flush(connection_);  // Qt's answer is with the server, not in its buffer
    {
        const std::lock_guard lock(mutex_);
        if (ownership != ownership_ || !ours_ ||
            std::find(fetchedBy_.begin(), fetchedBy_.end(), client) != fetchedBy_.end()) {
            return;
        }
        fetchedBy_.push_back(client);
    }
    changed_.notify_all();
}

}  // namespace stashbin
