#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace stashbin {

// The outcome of reading one target of the clipboard.
struct ClipboardData {
    enum class Status {
        Ok,           // `bytes` holds the owner's data (possibly empty)
        Refused,      // the owner has no such target, or there is no owner
        TimedOut,     // the owner missed a deadline (it may be frozen or hostile)
        TooLarge,     // the data is over the size cap; nothing of it is kept
        Interrupted,  // interrupt() was called while reading
        Failed,       // the owner vanished mid-transfer, or the connection broke
        Replaced,     // another owner took the clipboard after targets(); nothing
                      // of either owner's data is returned
    };
    Status status = Status::Refused;
    QByteArray bytes;
};

// The outcome of asking the clipboard which targets it offers: Ok with the
// names, Refused when there is no owner, else why the owner did not answer
// (TimedOut, Failed, Interrupted); `names` is empty unless Ok.
struct ClipboardTargets {
    ClipboardData::Status status = ClipboardData::Status::Refused;
    QStringList names;
};

// The system clipboard (on X11 the CLIPBOARD selection, never PRIMARY) as a
// thread of ours sees it: it learns of new owners and reads their data by
// itself, so a frozen or hostile owner can only ever stall that thread, never
// the GUI.
//
// Every read is bounded: a short deadline for each step without progress and
// an overall deadline per read, plus a size cap, which no owner can stretch
// (an INCR transfer does not restart the overall deadline, an announced size
// over the cap is refused before anything is allocated).
//
// Threads: an implementation is created on any thread and then used by one
// thread only (the capture thread), except interrupt(), which any thread may
// call at any time.
class ClipboardSource {
public:
    using Clock = std::chrono::steady_clock;

    enum class Wake { Changed, Deadline, Interrupted };

    virtual ~ClipboardSource() = default;

    // Blocks until the clipboard gets a new owner (a copy in any program,
    // this one's own included), `deadline` passes, or interrupt() is called.
    // Any number of new owners since the previous return give one Changed.
    // The owner present when the source was created is not a change. A
    // clipboard that becomes empty (its owner quit) is not a change either.
    virtual Wake waitForChange(Clock::time_point deadline) = 0;

    // The targets the current owner offers, as atom names ("UTF8_STRING",
    // "image/png", "x-kde-passwordManagerHint", ...), with the status of the
    // request: no names when there is no owner or it does not answer within
    // the deadlines.
    virtual ClipboardTargets targets() = 0;

    // The data for `target` (a name from targets()) of the owner whose
    // targets the last targets() call returned, as the raw bytes of the
    // property, whatever its type and format. Never another owner's: when a
    // new owner has taken the clipboard since that call, Replaced and no
    // bytes, so what was checked (the secret markers) is what is read. Before
    // any targets() call, the current owner's.
    virtual ClipboardData read(const QString& target) = 0;

    // Wakes a waitForChange() or ends a read in progress (which then returns
    // Interrupted) as soon as possible; every later call returns at once
    // with Interrupted. Thread-safe; used to stop the capture thread.
    virtual void interrupt() = 0;
};

}  // namespace stashbin
