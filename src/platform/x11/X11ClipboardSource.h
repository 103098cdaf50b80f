#pragma once

#include "ClipboardSource.h"
#include "SelectionLimits.h"
#include "X11AtomCache.h"
#include "X11Connection.h"
#include "XcbWaiter.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace stashbin {

class SelectionTransfer;

// The CLIPBOARD selection of an X display, read by this object itself with
// the selection protocol on a connection of its own (never Qt's), so that
// the only thread a frozen or hostile owner can stall is the one calling it.
//
// Changes: XFixes tells it of every SetSelectionOwner on CLIPBOARD; one with
// an owner of None (the clipboard was emptied) is not a change, and neither
// is an owner that goes away. Changes that arrive during a read are kept for
// the next waitForChange().
//
// Reads: each read is one SelectionTransfer (ConvertSelection to a window of
// its own, direct or INCR, bounded by the Limits); an owner that quits
// mid-transfer (XFixes reports its client or window gone) ends it at once
// with Failed. Atom names are asked once and kept (X11AtomCache).
//
// Owners: the TARGETS request of the last targets() call is remembered. A
// SetSelectionOwner on CLIPBOARD generated after the server processed it
// (XFixes events carry the sequence number of our last request processed)
// means another owner has the clipboard: every read() from then on until the
// next targets() returns Replaced without asking anyone. Before it decides,
// a read makes a round trip, so every owner change the server made before
// the read is known; a transfer under way when such a change arrives ends at
// its next wait (for the answer or a chunk), and one that completes after it
// (events come in order, so a change before our ConvertSelection is seen
// before its answer) has its bytes dropped: Replaced too.
//
// Failure: when the connection breaks (the server went away or closed it),
// one line on standard error says that copies are no longer recorded, the
// read in progress returns Failed, later reads and targets() fail at once,
// and waitForChange() only waits for its deadline or interrupt().
// Protocol errors of its own requests are taken and freed here.
//
// Threads: see ClipboardSource. All waiting is done by an XcbWaiter, so
// interrupt() ends any wait within one wake-up.
class X11ClipboardSource final : public ClipboardSource {
public:
    using Limits = SelectionLimits;

    // Takes `connection` (and closes it when destroyed). Returns null and
    // sets `*error` (when given) to one line when the server lacks XFixes or
    // the source cannot be set up; the connection is then closed.
    static std::unique_ptr<X11ClipboardSource> create(std::unique_ptr<X11Connection> connection,
                                                      Limits limits, QString* error = nullptr);
    static std::unique_ptr<X11ClipboardSource> create(std::unique_ptr<X11Connection> connection,
                                                      QString* error = nullptr) {
        return create(std::move(connection), Limits{}, error);
    }

    ~X11ClipboardSource() override;
    X11ClipboardSource(const X11ClipboardSource&) = delete;
    X11ClipboardSource& operator=(const X11ClipboardSource&) = delete;

    Wake waitForChange(Clock::time_point deadline) override;
    ClipboardTargets targets() override;
    ClipboardData read(const QString& target) override;
    void interrupt() override;

    // The window that listens for clipboard changes; it lives as long as
    // this object. For diagnostics and tests.
    xcb_window_t window() const { return window_; }

private:
    using Status = ClipboardData::Status;
    struct Atoms {
        xcb_atom_t clipboard, targets, incr, property;
    };

    X11ClipboardSource(std::unique_ptr<X11Connection> connection, std::unique_ptr<XcbWaiter> waiter,
                       Limits limits, std::uint8_t xfixesFirstEvent, Atoms atoms,
                       xcb_window_t window);

    void handle(const xcb_generic_event_t* event);
    // One transfer of `target` from the current owner. When `targets` is
    // given, the transfer is the TARGETS request of targets(): the owners
    // seen from now on are compared with it.
    ClipboardData transfer(xcb_atom_t target, Clock::time_point overall, int* format,
                           bool targets = false);
    // Handles every event the server has sent so far, after a round trip:
    // Ok, or why the round trip failed.
    Status catchUp(Clock::time_point overall);

    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<XcbWaiter> waiter_;
    const Limits limits_;
    const std::uint8_t xfixesFirstEvent_;
    const Atoms atoms_;
    const xcb_window_t window_;
    X11AtomCache atomCache_;
    bool changePending_ = false;
    // The sequence number of the last targets() call's TARGETS request, and
    // whether another owner has taken the clipboard since the server
    // processed it.
    std::optional<std::uint32_t> targetsSequence_;
    bool replacedSinceTargets_ = false;
    SelectionTransfer* transfer_ = nullptr;  // the one in progress, if any
};

}  // namespace stashbin
