#pragma once

#include "SelectionLimits.h"
#include "UniqueFd.h"

#include <QByteArray>

#include <algorithm>
#include <chrono>

namespace stashbin {

// One read of a clipboard owner's data from the read end of a pipe whose
// write end the owner holds, with the limits of a selection read: the
// owner's first bytes (or its end of the data) within `answerTimeout` of the
// start, each later piece within `stepTimeout` of the one before, the whole
// within `readTimeout`, and at most `maxBytes`, past which the read stops and
// nothing is kept. The caller waits for the descriptor to become readable
// (until deadline()) and then calls drain(); the pipe is closed when this
// object goes.
//
// Threads: one thread at a time.
class PipeReader {
public:
    using Clock = std::chrono::steady_clock;

    enum class State {
        Reading,   // the owner may write more
        Done,      // the owner closed its end: bytes() is the whole data
        TooLarge,  // over `maxBytes`; nothing is kept
        Failed,    // the read failed (not for want of data)
    };

    // Starts the read now. `readEnd` must be non-blocking.
    PipeReader(UniqueFd readEnd, const SelectionLimits& limits);

    int fd() const { return fd_.get(); }
    // When the read has timed out unless more comes: the earlier of the step
    // deadline and the overall one.
    Clock::time_point deadline() const { return std::min(step_, overall_); }
    // When the whole read has timed out.
    Clock::time_point overall() const { return overall_; }

    // Reads whatever the pipe holds now, without blocking; each piece moves
    // the step deadline on.
    State drain();

    // The data read so far (the whole data once drain() said Done).
    QByteArray takeBytes() { return std::move(bytes_); }

private:
    UniqueFd fd_;
    const qsizetype maxBytes_;
    const std::chrono::milliseconds stepTimeout_;
    const Clock::time_point overall_;
    Clock::time_point step_;
    QByteArray bytes_;
};

}  // namespace stashbin
