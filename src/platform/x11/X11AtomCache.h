#pragma once

#include "XcbWaiter.h"

#include <QHash>
#include <QList>
#include <QString>

#include <xcb/xcb.h>

#include <chrono>

namespace stashbin {

// The names of atoms and the atoms of names, asked of the X server once each
// and then kept for the connection's life (an atom never changes its name).
//
// Lookups only ever find atoms that exist: a name no client has interned is
// not added to the server (Refused), and an atom the server does not know
// (an owner's garbage) has no name. Each reply is waited for on `waiter`
// within `stepTimeout`, and never past the caller's overall deadline.
//
// Threads: the thread that uses the waiter; the connection and the waiter
// must outlive it.
class X11AtomCache final {
public:
    using Status = ClipboardData::Status;

    X11AtomCache(xcb_connection_t* connection, XcbWaiter& waiter,
                 std::chrono::milliseconds stepTimeout);

    // The atom named `name`: Ok, Refused when no such atom exists, else why
    // the server did not answer in time.
    Status atom(const QString& name, XcbWaiter::Clock::time_point overall, xcb_atom_t* atom);

    // Learns the names of `atoms` not known yet, all asked at once: Ok when
    // each got an answer (the server's "no such atom" included), else why not.
    Status learnNames(const QList<xcb_atom_t>& atoms, XcbWaiter::Clock::time_point overall);

    // The name of `atom` if learnt, else null.
    const QString* name(xcb_atom_t atom) const;

private:
    void remember(xcb_atom_t atom, const QString& name);
    XcbWaiter::Clock::time_point stepDeadline(XcbWaiter::Clock::time_point overall) const;

    xcb_connection_t* const c_;
    XcbWaiter& waiter_;
    const std::chrono::milliseconds stepTimeout_;
    QHash<xcb_atom_t, QString> names_;
    QHash<QString, xcb_atom_t> atoms_;
};

}  // namespace stashbin
