#pragma once

#include "ClipboardSource.h"
#include "X11Connection.h"

#include <QHash>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace stashbin {

// The CLIPBOARD selection of an X display, read by this object itself with
// the selection protocol on a connection of its own (never Qt's), so that
// the only thread a frozen or hostile owner can stall is the one calling it.
//
// Changes: XFixes tells it of every SetSelectionOwner on CLIPBOARD; one with
// an owner of None (the clipboard was emptied) is not a change, and neither
// is an owner that goes away. Changes that arrive during a read are kept for
// the next waitForChange().
//
// Reads: ConvertSelection at CurrentTime (so a read asks whoever owns the
// clipboard when it is made), to a fresh unmapped InputOnly window per read
// that is destroyed when the read ends; a late answer to an abandoned read
// then goes to a window that no longer exists and can never be taken for a
// later read's answer, and an owner still sending to it gets an error and
// stops. The property's size is asked first and a size over the cap is
// refused before anything is allocated; the data is then read in chunks and
// the property deleted. INCR transfers are read chunk by chunk (each chunk
// deleted, a zero-length chunk ends them); an INCR header over the cap is
// refused at once, and a transfer that sends more than the cap is cut off
// when it passes it, whatever the header said.
//
// Limits: the owner's answer must come within `answerTimeout` of the
// request, each later step (a chunk, a reply of the server) within
// `stepTimeout` of the previous one, and the whole read, INCR chunks
// included, within `readTimeout` of its start: a trickle of chunks cannot
// extend it. A read whose owner quits mid-transfer (XFixes reports its
// client or window gone) ends at once with Failed.
//
// Failure: when the connection breaks (the server went away or closed it),
// one line on standard error says that copies are no longer recorded, the
// read in progress returns Failed, later reads and targets() fail at once,
// and waitForChange() only waits for its deadline or interrupt().
// Protocol errors of its own requests are taken and freed here.
//
// Threads: see ClipboardSource. All waiting is poll() on the connection and
// on an eventfd that interrupt() writes, so interrupt() ends any wait within
// one wake-up.
class X11ClipboardSource final : public ClipboardSource {
public:
    struct Limits {
        // Without progress, once the owner has answered (each INCR chunk,
        // each reply of the server): the owner then only copies data it
        // already has, which takes milliseconds; a frozen one is dropped soon.
        std::chrono::milliseconds stepTimeout{1000};
        // For the owner's first answer, which many owners only compute when
        // asked (a Qt program encodes its image as PNG then: about 1.2 s for
        // a 4K image on a busy 2-core machine).
        std::chrono::milliseconds answerTimeout{3000};
        // Whole read: a 128 MiB INCR transfer from a busy owner fits in it
        // (50 MB from xclip takes about 1 s here).
        std::chrono::milliseconds readTimeout{10000};
        // Largest data kept; larger copies give TooLarge.
        qsizetype maxBytes = qsizetype{128} * 1024 * 1024;
    };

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
    // What the events of the read in progress have told so far.
    struct Transfer {
        xcb_window_t window = XCB_WINDOW_NONE;
        std::uint32_t convertSequence = 0;
        bool answered = false;
        xcb_atom_t answeredProperty = XCB_ATOM_NONE;
        bool newValue = false;
        bool ownerReplaced = false;
        bool ownerGone = false;
    };
    // The data of the property, its type (None when there is no such
    // property) and format.
    struct Property {
        Status status = Status::Failed;
        xcb_atom_t type = XCB_ATOM_NONE;
        std::uint8_t format = 0;
        QByteArray bytes;
        bool present() const { return type != XCB_ATOM_NONE; }
    };
    class TransferWindow;

    X11ClipboardSource(std::unique_ptr<X11Connection> connection, Limits limits, int wakeFd,
                       std::uint8_t xfixesFirstEvent, Atoms atoms, xcb_window_t window);

    // Handles events (and runs `ready`) until `ready` returns true (Ok),
    // `deadline` passes (TimedOut), interrupt() is called (Interrupted) or
    // the connection breaks (Failed).
    template <typename Ready>
    Status waitUntil(Ready&& ready, Clock::time_point deadline);
    // The reply to request `sequence` of type Reply, or null with the status.
    template <typename Reply>
    Status awaitReply(unsigned int sequence, Clock::time_point overall, Reply** reply);
    void dispatch(bool queuedOnly);
    void handle(const xcb_generic_event_t* event);
    // Notes that the connection broke, saying so on the first time.
    void markBroken();
    void sleepUntil(Clock::time_point deadline);
    Clock::time_point stepDeadline(Clock::time_point overall) const;

    Status lookUpAtom(const QString& name, Clock::time_point overall, xcb_atom_t* atom);
    // The whole transfer of `target` (direct or INCR), bytes with type/format.
    Property convert(xcb_atom_t target, Clock::time_point overall);
    // Reads and deletes the property on the transfer window, refusing more
    // than `limit` bytes before allocating them.
    Property readProperty(Clock::time_point overall, qsizetype limit);
    Property readIncremental(std::uint32_t announced, Clock::time_point overall);

    std::unique_ptr<X11Connection> connection_;
    xcb_connection_t* c_;
    const Limits limits_;
    const int wakeFd_;
    std::atomic<bool> interrupted_{false};
    bool broken_ = false;
    const std::uint8_t xfixesFirstEvent_;
    const Atoms atoms_;
    const xcb_window_t window_;
    bool changePending_ = false;
    Transfer transfer_;
    QHash<xcb_atom_t, QString> atomNames_;
    QHash<QString, xcb_atom_t> atomsByName_;
};

}  // namespace stashbin
