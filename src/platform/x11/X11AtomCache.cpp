/*
 * Translates between atoms and names through two hashes that remember() fills together, so an
 * answer to either question also settles the other. atom() asks about one name and waits;
 * learnNames() sends its requests first and then collects the replies in order. A name learnt from
 * an atom list is thus found by a later atom() without a request. Refusals are not stored, so the
 * same question goes to the server again.
 */
#include "X11AtomCache.h"

#include <algorithm>
#include <utility>

namespace stashbin {

X11AtomCache::X11AtomCache(xcb_connection_t* connection, XcbWaiter& waiter,
                           std::chrono::milliseconds stepTimeout)
    : c_(connection), waiter_(waiter), stepTimeout_(stepTimeout) {}

// Counts from now, so each wait gets a fresh step: with a step of 500 ms and 200 ms left overall,
// the wait ends after 200 ms.
XcbWaiter::Clock::time_point X11AtomCache::stepDeadline(
    XcbWaiter::Clock::time_point overall) const {
    return std::min(XcbWaiter::Clock::now() + stepTimeout_, overall);
}

void X11AtomCache::remember(xcb_atom_t atom, const QString& name) {
    names_.insert(atom, name);
    atoms_.insert(name, atom);
}

X11AtomCache::Status X11AtomCache::atom(const QString& name, XcbWaiter::Clock::time_point overall,
                                        xcb_atom_t* atom) {
    if (const auto known = atoms_.constFind(name); known != atoms_.cend()) {
        *atom = *known;
        return Status::Ok;
    }
    const QByteArray utf8 = name.toUtf8();
    // The request carries the length in 16 bits: 65536 bytes would be cast to 0 below.
    if (utf8.isEmpty() || utf8.size() > 0xffff) {
        return Status::Refused;  // no atom has such a name
    }
    // only_if_exists: a name no client has interned cannot be offered, and
    // asking about it must not add an atom to the server for good.
    const auto cookie =
        xcb_intern_atom(c_, 1, static_cast<std::uint16_t>(utf8.size()), utf8.constData());
    XcbReply<xcb_intern_atom_reply_t> reply;
    if (const Status status = waiter_.awaitReply(cookie.sequence, stepDeadline(overall), &reply);
        status != Status::Ok) {
        return status;
    }
    *atom = reply->atom;
    if (*atom == XCB_ATOM_NONE) {
        return Status::Refused;
    }
    remember(*atom, name);
    return Status::Ok;
}

X11AtomCache::Status X11AtomCache::learnNames(const QList<xcb_atom_t>& atoms,
                                              XcbWaiter::Clock::time_point overall) {
    QList<std::pair<xcb_atom_t, unsigned int>> asked;
    for (const xcb_atom_t atom : atoms) {
        if (!names_.contains(atom)) {
            asked.append({atom, xcb_get_atom_name(c_, atom).sequence});
        }
    }
    for (qsizetype i = 0; i < asked.size(); ++i) {
        XcbReply<xcb_get_atom_name_reply_t> reply;
        const Status status = waiter_.awaitReply(asked[i].second, stepDeadline(overall), &reply);
        if (status == Status::Ok) {
            remember(asked[i].first, QString::fromUtf8(xcb_get_atom_name_name(reply.get()),
                                                       xcb_get_atom_name_name_length(reply.get())));
        } else if (status != Status::Refused) {
            // Replies nobody will collect are given up here; otherwise xcb would keep them until
            // the connection closes.
            for (qsizetype j = i + 1; j < asked.size(); ++j) {
                xcb_discard_reply(c_, asked[j].second);
            }
            return status;
        }
    }
    return Status::Ok;
}

// Points into names_: use it before the next remember(), whose insert may move the entries.
const QString* X11AtomCache::name(xcb_atom_t atom) const {
    const auto found = names_.constFind(atom);
    return found != names_.cend() ? &*found : nullptr;
}

}  // namespace stashbin
