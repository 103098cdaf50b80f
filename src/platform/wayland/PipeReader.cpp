/*
 * Empties a non-blocking pipe into a growing array, one bounded read() after another, until the
 * pipe is dry, ended, failed or over the cap; the constructor starts both deadlines, and each
 * piece that arrives renews the step deadline.
 */
#include "PipeReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace stashbin {
namespace {

// Each read() from the pipe takes at most this much.
constexpr qsizetype kChunkBytes = 1024 * 1024;

}  // namespace

PipeReader::PipeReader(UniqueFd readEnd, const SelectionLimits& limits)
    : fd_(std::move(readEnd)),
      maxBytes_(limits.maxBytes),
      stepTimeout_(limits.stepTimeout),
      overall_(Clock::now() + limits.readTimeout),
      step_(Clock::now() + limits.answerTimeout) {}

PipeReader::State PipeReader::drain() {
    for (;;) {
        const qsizetype room = maxBytes_ - bytes_.size();
        // One byte more than the room tells data of exactly the cap from data over it: with a cap
        // of 10 and 10 bytes held, want is 1, and only an 11th byte gives TooLarge.
        const qsizetype want = std::min(kChunkBytes, room + 1);
        const qsizetype old = bytes_.size();
        bytes_.resize(old + want);
        const ssize_t got = ::read(fd_.get(), bytes_.data() + old, static_cast<std::size_t>(want));
        bytes_.resize(old + std::max<ssize_t>(got, 0));
        if (got > 0) {
            if (bytes_.size() > maxBytes_) {
                bytes_.clear();
                return State::TooLarge;
            }
            step_ = Clock::now() + stepTimeout_;
            continue;
        }
        if (got == 0) {
            return State::Done;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return State::Reading;
        }
        return State::Failed;
    }
}

}  // namespace stashbin
