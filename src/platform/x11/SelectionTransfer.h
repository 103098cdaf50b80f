#pragma once

#include "SelectionLimits.h"
#include "XcbWaiter.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdint>

namespace stashbin {

class X11Connection;

// One transfer of one target of the CLIPBOARD selection to us, direct or
// INCR, on a window of its own.
//
// The request is a ConvertSelection at CurrentTime (so it asks whoever owns
// the clipboard when it is made), to a fresh unmapped InputOnly window that
// is destroyed with this object; a late answer to an abandoned transfer then
// goes to a window that no longer exists and can never be taken for a later
// transfer's answer, and an owner still sending to it gets an error and
// stops. The property's size is asked first and a size over the cap is
// refused before anything is allocated; the data is then read in chunks and
// the property deleted once. INCR transfers are read chunk by chunk (each
// chunk deleted, a zero-length chunk ends them); an INCR header over the cap
// is refused at once, and a transfer that sends more than the cap is cut off
// when it passes it, whatever the header said.
//
// Deadlines (see SelectionLimits): the owner's answer within answerTimeout
// of the request, each later step within stepTimeout of the previous one,
// all of it within the caller's overall deadline. The owner asked quitting
// or losing its window mid-transfer (told through ownerEvent) ends it at once
// with Failed; once a new owner has replaced it, the old one may still
// answer and is waited for.
//
// Threads: the thread that uses the waiter. Events reach it through
// handle() and ownerEvent(), called by whoever dispatches the waiter's events
// while run() waits. The connection and the waiter must outlive it.
class SelectionTransfer final {
public:
    using Clock = XcbWaiter::Clock;
    using Status = ClipboardData::Status;

    struct Atoms {
        xcb_atom_t clipboard, incr, property;
    };

    // The data of the transfer with its type (None when the owner wrote no
    // property) and format.
    struct Result {
        Status status = Status::Failed;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;
        QByteArray bytes;
        bool present() const { return type != XCB_ATOM_NONE; }
    };

    SelectionTransfer(X11Connection& connection, XcbWaiter& waiter, Atoms atoms,
                      const SelectionLimits& limits);
    ~SelectionTransfer();
    SelectionTransfer(const SelectionTransfer&) = delete;
    SelectionTransfer& operator=(const SelectionTransfer&) = delete;

    // The whole transfer of `target`; call once. Refused when there is no
    // owner or it cannot give `target`.
    Result run(xcb_atom_t target, Clock::time_point overall);

    // An event of the connection: the owner's answer, a property change on
    // this transfer's window; others are ignored.
    void handle(const xcb_generic_event_t* event);
    // XFixes saw the clipboard get a new owner (`replaced`) or its owner
    // quit or lose its window; `event` is the XFixes event.
    void ownerEvent(bool replaced, const xcb_generic_event_t* event);

    // True when `event` was generated after the server processed request
    // `sequence` of ours (events carry the last request processed, widened
    // by xcb).
    static bool generatedAfter(const xcb_generic_event_t* event, std::uint32_t sequence);

    // Ends the transfer at its next wait (for the answer or an INCR chunk)
    // with Replaced: its data is no longer wanted.
    void abandon() { abandoned_ = true; }

    // The sequence number of the ConvertSelection request, once run() has
    // made it (0 before, or when it could not be made).
    std::uint32_t convertSequence() const { return convertSequence_; }
    // Whether XFixes told of a new owner taking the clipboard after the
    // server had processed that request (so the answer, if any, came from
    // the owner that was asked, and the clipboard is another's now).
    bool ownerReplaced() const { return ownerReplaced_; }

private:
    Clock::time_point stepDeadline(Clock::time_point overall) const;
    // Reads and deletes the property on the window, appending its bytes to
    // `bytes` (returned as the result's bytes). Refuses (TooLarge) when
    // `bytes` would grow past `limit`, before growing it; when there is no
    // such property, `bytes` comes back as it was given.
    Result readProperty(Clock::time_point overall, qsizetype limit, QByteArray bytes = {});
    // The chunks that follow an INCR header (already read and deleted).
    Result readIncremental(std::uint32_t announced, Clock::time_point overall);

    xcb_connection_t* const c_;
    XcbWaiter& waiter_;
    const Atoms atoms_;
    const SelectionLimits limits_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    // What the events have told so far.
    std::uint32_t convertSequence_ = 0;
    bool answered_ = false;
    xcb_atom_t answeredProperty_ = XCB_ATOM_NONE;
    bool newValue_ = false;
    bool ownerReplaced_ = false;
    bool ownerGone_ = false;
    bool abandoned_ = false;
};

}  // namespace stashbin
