#include "X11ClipboardSource.h"

#include "SelectionTransfer.h"
#include "XcbReply.h"

#include <xcb/xfixes.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace stashbin {
namespace {

// A TARGETS list longer than this is not a real one; the rest is ignored.
constexpr qsizetype kMaxTargets = 1024;

// The property our reads ask owners to write to.
constexpr std::string_view kPropertyName = "STASHBIN_SELECTION";

}  // namespace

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

    QString waiterError;
    std::unique_ptr<XcbWaiter> waiter = XcbWaiter::create(*connection, &waiterError);
    if (!waiter) {
        return fail(waiterError);
    }
    return std::unique_ptr<X11ClipboardSource>(new X11ClipboardSource(
        std::move(connection), std::move(waiter), limits, xfixes->first_event, atoms, window));
}

X11ClipboardSource::X11ClipboardSource(std::unique_ptr<X11Connection> connection,
                                       std::unique_ptr<XcbWaiter> waiter, Limits limits,
                                       std::uint8_t xfixesFirstEvent, Atoms atoms,
                                       xcb_window_t window)
    : connection_(std::move(connection)),
      waiter_(std::move(waiter)),
      limits_(limits),
      xfixesFirstEvent_(xfixesFirstEvent),
      atoms_(atoms),
      window_(window),
      atomCache_(connection_->get(), *waiter_, limits.stepTimeout) {
    waiter_->setEventHandler([this](const xcb_generic_event_t* event) { handle(event); });
}

// The connection's destructor disconnects, which destroys our windows.
X11ClipboardSource::~X11ClipboardSource() = default;

void X11ClipboardSource::interrupt() {
    waiter_->interrupt();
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
        const bool replaced = e->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER;
        if (replaced && e->owner != XCB_WINDOW_NONE) {
            changePending_ = true;
        }
        if (replaced && targetsSequence_ &&
            SelectionTransfer::generatedAfter(event, *targetsSequence_)) {
            replacedSinceTargets_ = true;
            if (transfer_ != nullptr) {
                transfer_->abandon();  // a read: its bytes would be dropped
            }
        }
        if (transfer_ != nullptr) {
            transfer_->ownerEvent(replaced, event);
        }
        return;
    }
    if (transfer_ != nullptr) {
        transfer_->handle(event);
    }
}

X11ClipboardSource::Wake X11ClipboardSource::waitForChange(Clock::time_point deadline) {
    if (waiter_->interrupted()) {
        return Wake::Interrupted;
    }
    if (!waiter_->broken()) {
        switch (waiter_->waitUntil([this] { return changePending_; }, deadline)) {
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
    waiter_->sleepUntil(deadline);
    return waiter_->interrupted() ? Wake::Interrupted : Wake::Deadline;
}

ClipboardData X11ClipboardSource::transfer(xcb_atom_t target, Clock::time_point overall,
                                           int* format, bool targets) {
    SelectionTransfer transfer(*connection_, *waiter_,
                               {atoms_.clipboard, atoms_.incr, atoms_.property}, limits_);
    if (targets) {
        // Owner changes are compared with this request once it is made; the
        // transfer itself tells of those while it runs.
        targetsSequence_.reset();
        replacedSinceTargets_ = false;
    }
    transfer_ = &transfer;
    SelectionTransfer::Result result = transfer.run(target, overall);
    transfer_ = nullptr;
    if (targets && transfer.convertSequence() != 0) {
        targetsSequence_ = transfer.convertSequence();
        replacedSinceTargets_ = transfer.ownerReplaced();
    }
    if (format != nullptr) {
        *format = result.format;
    }
    if (result.status != Status::Ok) {
        return {result.status, {}};
    }
    return {Status::Ok, std::move(result.bytes)};
}

ClipboardData X11ClipboardSource::read(const QString& target) {
    if (waiter_->interrupted()) {
        return {Status::Interrupted, {}};
    }
    if (waiter_->broken()) {
        return {Status::Failed, {}};
    }
    const auto overall = Clock::now() + limits_.readTimeout;
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (const Status status = atomCache_.atom(target, overall, &atom); status != Status::Ok) {
        return {status, {}};
    }
    if (targetsSequence_) {
        // The owner whose targets were checked, or nobody: an owner change
        // the server has made is known before anything is asked.
        if (const Status status = catchUp(overall); status != Status::Ok) {
            return {status, {}};
        }
        if (replacedSinceTargets_) {
            return {Status::Replaced, {}};
        }
    }
    ClipboardData data = transfer(atom, overall, nullptr);
    if (replacedSinceTargets_ && data.status != Status::Interrupted) {
        // The answer may be the new owner's: nothing of it is kept.
        return {Status::Replaced, {}};
    }
    return data;
}

X11ClipboardSource::Status X11ClipboardSource::catchUp(Clock::time_point overall) {
    xcb_connection_t* c = connection_->get();
    XcbReply<xcb_get_input_focus_reply_t> reply;
    return waiter_->awaitReply(xcb_get_input_focus(c).sequence,
                               std::min(Clock::now() + limits_.stepTimeout, overall), &reply);
}

ClipboardTargets X11ClipboardSource::targets() {
    if (waiter_->interrupted()) {
        return {Status::Interrupted, {}};
    }
    if (waiter_->broken()) {
        return {Status::Failed, {}};
    }
    const auto overall = Clock::now() + limits_.readTimeout;
    int format = 0;
    const ClipboardData list = transfer(atoms_.targets, overall, &format, /*targets=*/true);
    if (list.status != Status::Ok) {
        return {list.status, {}};
    }
    if (format != 32) {
        return {Status::Failed, {}};  // not a list of atoms
    }
    const qsizetype count = std::min(list.bytes.size() / 4, kMaxTargets);
    QList<xcb_atom_t> atoms;
    atoms.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        xcb_atom_t atom = XCB_ATOM_NONE;
        std::memcpy(&atom, list.bytes.constData() + i * 4, sizeof atom);
        if (atom != XCB_ATOM_NONE && !atoms.contains(atom)) {
            atoms.append(atom);
        }
    }
    // An atom the server does not know (an owner's garbage) is left out.
    if (const Status status = atomCache_.learnNames(atoms, overall); status != Status::Ok) {
        return {status, {}};
    }
    ClipboardTargets offered{Status::Ok, {}};
    for (const xcb_atom_t atom : atoms) {
        if (const QString* name = atomCache_.name(atom)) {
            offered.names.append(*name);
        }
    }
    return offered;
}

}  // namespace stashbin
