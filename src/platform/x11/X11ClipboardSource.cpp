#include "X11ClipboardSource.h"

#include "XcbReply.h"

#include <xcb/xcbext.h>
#include <xcb/xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace stashbin {
namespace {

// Each GetProperty asks for at most this much, so a large property is read
// in pieces and no single reply buffer is as big as the data.
constexpr std::uint32_t kChunkBytes = 4u * 1024 * 1024;
// A TARGETS list longer than this is not a real one; the rest is ignored.
constexpr qsizetype kMaxTargets = 1024;

// The property our reads ask owners to write to.
constexpr std::string_view kPropertyName = "STASHBIN_SELECTION";

// True when the event was generated after the server processed request
// `sequence` of ours (events carry the last request processed, widened by xcb).
bool after(const xcb_generic_event_t* event, std::uint32_t sequence) {
    return static_cast<std::int32_t>(event->full_sequence - sequence) >= 0;
}

int pollTimeoutMs(ClipboardSource::Clock::duration left) {
    using namespace std::chrono;
    const auto ms = ceil<milliseconds>(left).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

}  // namespace

// The unmapped InputOnly window one read receives its answer on; destroyed
// (and the read's event state cleared) when the read ends, however it ends.
class X11ClipboardSource::TransferWindow {
public:
    explicit TransferWindow(X11ClipboardSource& source) : source_(source) {
        const xcb_window_t window = xcb_generate_id(source.c_);
        source.transfer_ = Transfer{};
        if (window == kNoId) {
            return;  // xcb has run out of ids, or the connection broke
        }
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(source.c_, 0, window, source.connection_->root(), 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        source.transfer_.window = window;
    }
    ~TransferWindow() {
        if (source_.transfer_.window != XCB_WINDOW_NONE) {
            xcb_destroy_window(source_.c_, source_.transfer_.window);
            xcb_flush(source_.c_);
        }
        source_.transfer_ = Transfer{};
    }
    TransferWindow(const TransferWindow&) = delete;
    TransferWindow& operator=(const TransferWindow&) = delete;

private:
    static constexpr xcb_window_t kNoId = 0xffffffff;  // xcb_generate_id()'s failure
    X11ClipboardSource& source_;
};

std::unique_ptr<X11ClipboardSource> X11ClipboardSource::create(
    std::unique_ptr<X11Connection> connection, Limits limits, QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return nullptr;
    };
    if (!connection || connection->hasError()) {
        return fail(QStringLiteral("no X connection"));
    }
    xcb_connection_t* c = connection->get();
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes == nullptr || !xfixes->present) {
        return fail(QStringLiteral("the X server lacks the XFixes extension"));
    }
    // XFixes answers nothing until the client has said which version it speaks.
    const XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    if (!version || version->major_version < 1) {
        return fail(QStringLiteral("the X server's XFixes cannot report selection owners"));
    }
    const Atoms atoms{internAtom(c, "CLIPBOARD"), internAtom(c, "TARGETS"), internAtom(c, "INCR"),
                      internAtom(c, kPropertyName)};
    if (atoms.clipboard == XCB_ATOM_NONE || atoms.targets == XCB_ATOM_NONE ||
        atoms.incr == XCB_ATOM_NONE || atoms.property == XCB_ATOM_NONE) {
        return fail(QStringLiteral("cannot intern the selection atoms"));
    }

    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, 0, window, connection->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_xfixes_select_selection_input(c, window, atoms.clipboard,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // A round trip so that the selection is watched when create() returns:
    // every later owner change is seen, the present owner is not a change.
    const XcbReply<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!sync || connection->hasError()) {
        return fail(QStringLiteral("the X connection broke while setting up"));
    }

    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        return fail(
            QStringLiteral("eventfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    return std::unique_ptr<X11ClipboardSource>(new X11ClipboardSource(
        std::move(connection), limits, wakeFd, xfixes->first_event, atoms, window));
}

X11ClipboardSource::X11ClipboardSource(std::unique_ptr<X11Connection> connection, Limits limits,
                                       int wakeFd, std::uint8_t xfixesFirstEvent, Atoms atoms,
                                       xcb_window_t window)
    : connection_(std::move(connection)),
      c_(connection_->get()),
      limits_(limits),
      wakeFd_(wakeFd),
      xfixesFirstEvent_(xfixesFirstEvent),
      atoms_(atoms),
      window_(window) {}

X11ClipboardSource::~X11ClipboardSource() {
    ::close(wakeFd_);
    // The connection's destructor disconnects, which destroys our windows.
}

void X11ClipboardSource::interrupt() {
    interrupted_.store(true);
    const std::uint64_t one = 1;
    // The eventfd stays readable from now on, so every later poll() returns
    // at once; a failed write (counter full) leaves it readable as well.
    [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
}

X11ClipboardSource::Clock::time_point X11ClipboardSource::stepDeadline(
    Clock::time_point overall) const {
    return std::min(Clock::now() + limits_.stepTimeout, overall);
}

void X11ClipboardSource::handle(const xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
        // An error of an unchecked request (a window of a read that has
        // ended, a property already gone): nothing to act on.
        return;
    }
    if (type == xfixesFirstEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto* e = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (e->selection != atoms_.clipboard) {
            return;
        }
        const bool duringRead = transfer_.window != XCB_WINDOW_NONE &&
                                transfer_.convertSequence != 0 &&
                                after(event, transfer_.convertSequence);
        if (e->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER) {
            if (e->owner != XCB_WINDOW_NONE) {
                changePending_ = true;
            }
            if (duringRead) {
                transfer_.ownerReplaced = true;
            }
        } else if (duringRead && !transfer_.ownerReplaced) {
            // The owner we asked has quit or lost its window: nothing more
            // will come from it.
            transfer_.ownerGone = true;
        }
        return;
    }
    if (transfer_.window == XCB_WINDOW_NONE) {
        return;
    }
    if (type == XCB_SELECTION_NOTIFY) {
        const auto* e = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (e->requestor == transfer_.window && e->selection == atoms_.clipboard) {
            transfer_.answered = true;
            transfer_.answeredProperty = e->property;
        }
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e->window == transfer_.window && e->atom == atoms_.property &&
            e->state == XCB_PROPERTY_NEW_VALUE) {
            transfer_.newValue = true;
        }
    }
}

void X11ClipboardSource::dispatch(bool queuedOnly) {
    for (;;) {
        const XcbReply<xcb_generic_event_t> event(queuedOnly ? xcb_poll_for_queued_event(c_)
                                                             : xcb_poll_for_event(c_));
        if (!event) {
            return;
        }
        handle(event.get());
    }
}

template <typename Ready>
X11ClipboardSource::Status X11ClipboardSource::waitUntil(Ready&& ready,
                                                         Clock::time_point deadline) {
    for (;;) {
        if (interrupted_.load()) {
            return Status::Interrupted;
        }
        dispatch(false);
        if (connection_->hasError()) {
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
        if (now >= deadline) {
            return Status::TimedOut;
        }
        pollfd fds[] = {{connection_->fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, pollTimeoutMs(deadline - now)) < 0 && errno != EINTR) {
            markBroken();
            return Status::Failed;
        }
    }
}

void X11ClipboardSource::markBroken() {
    if (!broken_) {
        std::fprintf(stderr,
                     "stashbin: the X connection that reads the clipboard broke; copies are not "
                     "recorded until Stashbin is started again\n");
    }
    broken_ = true;
}

void X11ClipboardSource::sleepUntil(Clock::time_point deadline) {
    for (;;) {
        const auto now = Clock::now();
        if (interrupted_.load() || now >= deadline) {
            return;
        }
        pollfd fd{wakeFd_, POLLIN, 0};
        ::poll(&fd, 1, pollTimeoutMs(deadline - now));
    }
}

template <typename Reply>
X11ClipboardSource::Status X11ClipboardSource::awaitReply(unsigned int sequence,
                                                          Clock::time_point overall,
                                                          Reply** reply) {
    *reply = nullptr;
    bool done = false;
    const Status status = waitUntil(
        [&] {
            if (!done) {
                void* answer = nullptr;
                xcb_generic_error_t* error = nullptr;
                done = xcb_poll_for_reply(c_, sequence, &answer, &error) != 0;
                const XcbReply<xcb_generic_error_t> errorGuard(error);
                *reply = static_cast<Reply*>(answer);
            }
            return done;
        },
        stepDeadline(overall));
    if (status != Status::Ok) {
        // The reply may still come; xcb discards it when it does.
        xcb_discard_reply(c_, sequence);
        return status;
    }
    return *reply != nullptr ? Status::Ok : Status::Refused;
}

X11ClipboardSource::Wake X11ClipboardSource::waitForChange(Clock::time_point deadline) {
    if (interrupted_.load()) {
        return Wake::Interrupted;
    }
    if (!broken_) {
        switch (waitUntil([this] { return changePending_; }, deadline)) {
            case Status::Ok:
                changePending_ = false;
                return Wake::Changed;
            case Status::Interrupted:
                return Wake::Interrupted;
            case Status::Failed:
                break;  // broken now: wait out the deadline below
            default:
                return Wake::Deadline;
        }
    }
    // Without a connection no change can come; only interrupt() can end this
    // early. Waiting (not returning at once) keeps a caller's loop from spinning.
    sleepUntil(deadline);
    return interrupted_.load() ? Wake::Interrupted : Wake::Deadline;
}

X11ClipboardSource::Status X11ClipboardSource::lookUpAtom(const QString& name,
                                                          Clock::time_point overall,
                                                          xcb_atom_t* atom) {
    if (const auto known = atomsByName_.constFind(name); known != atomsByName_.cend()) {
        *atom = *known;
        return Status::Ok;
    }
    const QByteArray utf8 = name.toUtf8();
    if (utf8.isEmpty() || utf8.size() > 0xffff) {
        return Status::Refused;  // no atom has such a name
    }
    // only_if_exists: a name no client has interned cannot be offered, and
    // asking about it must not add an atom to the server for good.
    const auto cookie =
        xcb_intern_atom(c_, 1, static_cast<std::uint16_t>(utf8.size()), utf8.constData());
    xcb_intern_atom_reply_t* raw = nullptr;
    const Status status = awaitReply(cookie.sequence, overall, &raw);
    const XcbReply<xcb_intern_atom_reply_t> reply(raw);
    if (status != Status::Ok) {
        return status;
    }
    *atom = reply->atom;
    if (*atom == XCB_ATOM_NONE) {
        return Status::Refused;
    }
    atomsByName_.insert(name, *atom);
    atomNames_.insert(*atom, name);
    return Status::Ok;
}

X11ClipboardSource::Property X11ClipboardSource::readProperty(Clock::time_point overall,
                                                              qsizetype limit) {
    Property result;
    const xcb_window_t window = transfer_.window;
    std::uint32_t offsetLongs = 0;
    for (bool first = true;; first = false) {
        // The first request asks for nothing but the type, format and size.
        const std::uint32_t lengthLongs = first ? 0 : kChunkBytes / 4;
        const auto cookie = xcb_get_property(c_, 0, window, atoms_.property,
                                             XCB_GET_PROPERTY_TYPE_ANY, offsetLongs, lengthLongs);
        xcb_get_property_reply_t* raw = nullptr;
        result.status = awaitReply(cookie.sequence, overall, &raw);
        const XcbReply<xcb_get_property_reply_t> reply(raw);
        if (result.status != Status::Ok) {
            return result;
        }
        if (reply->type == XCB_ATOM_NONE) {
            // No such property (yet, or any more).
            result.type = XCB_ATOM_NONE;
            result.bytes.clear();
            return result;
        }
        result.type = reply->type;
        result.format = reply->format;
        const int length = xcb_get_property_value_length(reply.get());
        if (result.bytes.size() + length + qsizetype{reply->bytes_after} > limit) {
            xcb_delete_property(c_, window, atoms_.property);
            result.status = Status::TooLarge;
            result.bytes = QByteArray();
            return result;
        }
        if (first) {
            result.bytes.reserve(static_cast<qsizetype>(reply->bytes_after));
        } else {
            result.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                length);
            offsetLongs += static_cast<std::uint32_t>(length) / 4;
        }
        // A chunk not a whole number of longs can only be the last one; if
        // the owner rewrote the property meanwhile, stop rather than loop.
        if (!first && (reply->bytes_after == 0 || length % 4 != 0 || length == 0)) {
            break;
        }
        if (first && reply->bytes_after == 0) {
            break;
        }
    }
    xcb_delete_property(c_, window, atoms_.property);
    result.status = Status::Ok;
    return result;
}

X11ClipboardSource::Property X11ClipboardSource::readIncremental(std::uint32_t announced,
                                                                 Clock::time_point overall) {
    Property result;
    if (qsizetype{announced} > limits_.maxBytes) {
        result.status = Status::TooLarge;
        return result;
    }
    // The header is a lower bound on the size; trusting it is safe within
    // the cap, and it spares copying while the data grows.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(announced));
    // readProperty() deleted the header, which asks the owner for the first
    // chunk: that chunk may be written as soon as the server has done the
    // delete, so the property is not touched again until a new value is
    // announced. The delete has not been sent yet: no announcement seen so
    // far is of a chunk.
    transfer_.newValue = false;
    for (;;) {
        result.status = waitUntil([this] { return transfer_.newValue || transfer_.ownerGone; },
                                  stepDeadline(overall));
        if (result.status != Status::Ok) {
            return result;
        }
        if (!transfer_.newValue) {
            result.status = Status::Failed;
            return result;
        }
        transfer_.newValue = false;
        Property chunk = readProperty(overall, limits_.maxBytes - bytes.size());
        if (chunk.status != Status::Ok) {
            result.status = chunk.status;
            return result;
        }
        if (!chunk.present()) {
            continue;  // a notification for a chunk already read
        }
        if (chunk.bytes.isEmpty()) {
            result.type = chunk.type;
            result.format = chunk.format;
            // Growing by appends leaves up to twice the room; the reader will
            // decode this while holding it, so give the slack back now.
            bytes.squeeze();
            result.bytes = std::move(bytes);
            return result;
        }
        bytes.append(chunk.bytes);
    }
}

X11ClipboardSource::Property X11ClipboardSource::convert(xcb_atom_t target,
                                                         Clock::time_point overall) {
    const TransferWindow window(*this);
    if (transfer_.window == XCB_WINDOW_NONE) {
        if (connection_->hasError()) {
            markBroken();
        }
        return Property{};  // Failed
    }
    const auto cookie = xcb_convert_selection(c_, transfer_.window, atoms_.clipboard, target,
                                              atoms_.property, XCB_CURRENT_TIME);
    transfer_.convertSequence = cookie.sequence;
    Property result;
    result.status = waitUntil([this] { return transfer_.answered || transfer_.ownerGone; },
                              std::min(Clock::now() + limits_.answerTimeout, overall));
    if (result.status != Status::Ok) {
        return result;
    }
    if (!transfer_.answered) {
        result.status = Status::Failed;
        return result;
    }
    if (transfer_.answeredProperty == XCB_ATOM_NONE) {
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

ClipboardData X11ClipboardSource::read(const QString& target) {
    if (interrupted_.load()) {
        return {Status::Interrupted, {}};
    }
    if (broken_) {
        return {Status::Failed, {}};
    }
    const auto overall = Clock::now() + limits_.readTimeout;
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (const Status status = lookUpAtom(target, overall, &atom); status != Status::Ok) {
        return {status, {}};
    }
    Property property = convert(atom, overall);
    if (property.status != Status::Ok) {
        return {property.status, {}};
    }
    return {Status::Ok, std::move(property.bytes)};
}

ClipboardTargets X11ClipboardSource::targets() {
    if (interrupted_.load()) {
        return {Status::Interrupted, {}};
    }
    if (broken_) {
        return {Status::Failed, {}};
    }
    const auto overall = Clock::now() + limits_.readTimeout;
    const Property property = convert(atoms_.targets, overall);
    if (property.status != Status::Ok) {
        return {property.status, {}};
    }
    if (property.format != 32) {
        return {Status::Failed, {}};  // not a list of atoms
    }
    const qsizetype count = std::min(property.bytes.size() / 4, kMaxTargets);
    QList<xcb_atom_t> atoms;
    atoms.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        xcb_atom_t atom = XCB_ATOM_NONE;
        std::memcpy(&atom, property.bytes.constData() + i * 4, sizeof atom);
        if (atom != XCB_ATOM_NONE && !atoms.contains(atom)) {
            atoms.append(atom);
        }
    }
    // Names not known yet are asked for all at once, then collected; an atom
    // the server does not know (an owner's garbage) is left out.
    QList<std::pair<xcb_atom_t, unsigned int>> asked;
    for (const xcb_atom_t atom : atoms) {
        if (!atomNames_.contains(atom)) {
            asked.append({atom, xcb_get_atom_name(c_, atom).sequence});
        }
    }
    for (qsizetype i = 0; i < asked.size(); ++i) {
        xcb_get_atom_name_reply_t* raw = nullptr;
        const Status status = awaitReply(asked[i].second, overall, &raw);
        const XcbReply<xcb_get_atom_name_reply_t> reply(raw);
        if (status == Status::Ok) {
            const QString name = QString::fromUtf8(xcb_get_atom_name_name(reply.get()),
                                                   xcb_get_atom_name_name_length(reply.get()));
            atomNames_.insert(asked[i].first, name);
            atomsByName_.insert(name, asked[i].first);
        } else if (status != Status::Refused) {
            for (qsizetype j = i + 1; j < asked.size(); ++j) {
                xcb_discard_reply(c_, asked[j].second);
            }
            return {status, {}};
        }
    }
    ClipboardTargets offered{Status::Ok, {}};
    for (const xcb_atom_t atom : atoms) {
        if (const auto name = atomNames_.constFind(atom); name != atomNames_.cend()) {
            offered.names.append(*name);
        }
    }
    return offered;
}

}  // namespace stashbin
