#include "SelectionTransfer.h"

#include "X11Connection.h"

#include <algorithm>
#include <cstring>

namespace stashbin {
namespace {

// Each GetProperty asks for at most this much, so a large property is read
// in pieces and no single reply buffer is as big as the data.
constexpr std::uint32_t kChunkBytes = 4u * 1024 * 1024;

// xcb_generate_id()'s failure.
constexpr xcb_window_t kNoId = 0xffffffff;

}  // namespace

bool SelectionTransfer::generatedAfter(const xcb_generic_event_t* event, std::uint32_t sequence) {
    return static_cast<std::int32_t>(event->full_sequence - sequence) >= 0;
}

SelectionTransfer::SelectionTransfer(X11Connection& connection, XcbWaiter& waiter, Atoms atoms,
                                     const SelectionLimits& limits)
    : c_(connection.get()), waiter_(waiter), atoms_(atoms), limits_(limits) {
    const xcb_window_t window = xcb_generate_id(c_);
    if (window == kNoId) {
        return;  // xcb has run out of ids, or the connection broke
    }
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, 0, window, connection.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    window_ = window;
}

SelectionTransfer::~SelectionTransfer() {
    if (window_ != XCB_WINDOW_NONE) {
        xcb_destroy_window(c_, window_);
        xcb_flush(c_);
    }
}

SelectionTransfer::Clock::time_point SelectionTransfer::stepDeadline(
    Clock::time_point overall) const {
    return std::min(Clock::now() + limits_.stepTimeout, overall);
}

void SelectionTransfer::ownerEvent(bool replaced, const xcb_generic_event_t* event) {
    if (convertSequence_ == 0 || !generatedAfter(event, convertSequence_)) {
        return;  // about an owner before the one asked
    }
    if (replaced) {
        ownerReplaced_ = true;
    } else if (!ownerReplaced_) {
        // The owner we asked has quit or lost its window: nothing more will
        // come from it.
        ownerGone_ = true;
    }
}

void SelectionTransfer::handle(const xcb_generic_event_t* event) {
    if (window_ == XCB_WINDOW_NONE) {
        return;
    }
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_NOTIFY) {
        const auto* e = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (e->requestor == window_ && e->selection == atoms_.clipboard) {
            answered_ = true;
            answeredProperty_ = e->property;
        }
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e->window == window_ && e->atom == atoms_.property &&
            e->state == XCB_PROPERTY_NEW_VALUE) {
            newValue_ = true;
        }
    }
}

SelectionTransfer::Result SelectionTransfer::readProperty(Clock::time_point overall,
                                                          qsizetype limit, QByteArray bytes) {
    Result result;
    const qsizetype start = bytes.size();
    std::uint32_t offsetLongs = 0;
    for (;;) {
        // Each request asks for the data itself: one round trip for a
        // property of up to kChunkBytes (as an INCR chunk is), and the reply
        // says how much is left.
        const auto cookie =
            xcb_get_property(c_, 0, window_, atoms_.property, XCB_GET_PROPERTY_TYPE_ANY,
                             offsetLongs, kChunkBytes / 4);
        XcbReply<xcb_get_property_reply_t> reply;
        result.status = waiter_.awaitReply(cookie.sequence, stepDeadline(overall), &reply);
        if (result.status != Status::Ok) {
            return result;
        }
        if (reply->type == XCB_ATOM_NONE) {
            // No such property (yet, or any more): `bytes` goes back as given.
            result.type = XCB_ATOM_NONE;
            bytes.truncate(start);
            result.bytes = std::move(bytes);
            return result;
        }
        result.type = reply->type;
        result.format = reply->format;
        const int length = xcb_get_property_value_length(reply.get());
        const qsizetype needed = bytes.size() + length + qsizetype{reply->bytes_after};
        if (needed > limit) {
            xcb_delete_property(c_, window_, atoms_.property);
            result.status = Status::TooLarge;
            return result;
        }
        if (reply->bytes_after > 0) {
            bytes.reserve(needed);
        }
        bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
        offsetLongs += static_cast<std::uint32_t>(length) / 4;
        // A chunk not a whole number of longs can only be the last one; if
        // the owner rewrote the property meanwhile, stop rather than loop.
        if (reply->bytes_after == 0 || length % 4 != 0 || length == 0) {
            break;
        }
    }
    xcb_delete_property(c_, window_, atoms_.property);
    result.status = Status::Ok;
    result.bytes = std::move(bytes);
    return result;
}

SelectionTransfer::Result SelectionTransfer::readIncremental(std::uint32_t announced,
                                                             Clock::time_point overall) {
    Result result;
    if (qsizetype{announced} > limits_.maxBytes) {
        result.status = Status::TooLarge;
        return result;
    }
    // The header is a lower bound on the size; trusting it is safe within
    // the cap, and it spares copying while the data grows. Each chunk is
    // appended to it where it is read.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(announced));
    // readProperty() deleted the header, which asks the owner for the first
    // chunk: that chunk may be written as soon as the server has done the
    // delete, so the property is not touched again until a new value is
    // announced. The delete has not been sent yet: no announcement seen so
    // far is of a chunk.
    newValue_ = false;
    for (;;) {
        result.status = waiter_.waitUntil([this] { return newValue_ || ownerGone_ || abandoned_; },
                                          stepDeadline(overall));
        if (result.status != Status::Ok) {
            return result;
        }
        if (abandoned_) {
            result.status = Status::Replaced;
            return result;
        }
        if (!newValue_) {
            result.status = Status::Failed;
            return result;
        }
        newValue_ = false;
        const qsizetype before = bytes.size();
        Result chunk = readProperty(overall, limits_.maxBytes, std::move(bytes));
        if (chunk.status != Status::Ok) {
            result.status = chunk.status;
            return result;
        }
        bytes = std::move(chunk.bytes);
        if (!chunk.present()) {
            continue;  // a notification for a chunk already read
        }
        if (bytes.size() == before) {
            // The empty chunk that ends the transfer.
            result.type = chunk.type;
            result.format = chunk.format;
            // Growing by appends leaves up to twice the room; the reader will
            // decode this while holding it, so give the slack back now.
            bytes.squeeze();
            result.bytes = std::move(bytes);
            return result;
        }
    }
}

SelectionTransfer::Result SelectionTransfer::run(xcb_atom_t target, Clock::time_point overall) {
    Result result;
    if (window_ == XCB_WINDOW_NONE) {
        if (xcb_connection_has_error(c_) != 0) {
            waiter_.markBroken();
        }
        return result;  // Failed
    }
    const auto cookie = xcb_convert_selection(c_, window_, atoms_.clipboard, target,
                                              atoms_.property, XCB_CURRENT_TIME);
    convertSequence_ = cookie.sequence;
    result.status = waiter_.waitUntil([this] { return answered_ || ownerGone_ || abandoned_; },
                                      std::min(Clock::now() + limits_.answerTimeout, overall));
    if (result.status != Status::Ok) {
        return result;
    }
    if (abandoned_) {
        result.status = Status::Replaced;
        return result;
    }
    if (!answered_) {
        result.status = Status::Failed;
        return result;
    }
    if (answeredProperty_ == XCB_ATOM_NONE) {
        // No owner, or the owner cannot give this target.
        result.status = Status::Refused;
        return result;
    }
    result = readProperty(overall, limits_.maxBytes);
    if (result.status != Status::Ok) {
        return result;
    }
    if (!result.present()) {
        // Said it wrote the data, but did not.
        result.status = Status::Failed;
        return result;
    }
    if (result.type == atoms_.incr) {
        // The header's value is a lower bound on the size; some owners
        // (xclip) leave it out, which says nothing.
        std::uint32_t announced = 0;
        if (result.format == 32 && result.bytes.size() >= 4) {
            std::memcpy(&announced, result.bytes.constData(), sizeof announced);
        }
        return readIncremental(announced, overall);
    }
    return result;
}

}  // namespace stashbin
