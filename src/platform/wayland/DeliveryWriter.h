#pragma once

#include "SelectionLimits.h"
#include "UniqueFd.h"

#include <QByteArray>

#include <chrono>
#include <vector>

struct pollfd;

namespace stashbin {

// The pastes of our own published content in progress: each writes its bytes
// into the descriptor a paster handed over, without blocking, within
// `stepTimeout` of its previous progress and `readTimeout` of its start, so a
// paster that never reads what it asked for stalls nothing and costs one
// descriptor until a deadline. A paster that goes away ends its delivery at
// once (the write fails with EPIPE; no SIGPIPE is raised).
//
// At most kMaxDeliveries are open at a time: a paster that asks again and
// again (or many at once) cannot use up our descriptors; a request over the
// cap has its descriptor closed at once, which the paster reads as empty
// data.
//
// The owner polls: pollFds() gives the descriptors to wait on, advance()
// writes what they take once the poll returned.
//
// Threads: one thread (the one that runs the Wayland connection).
class DeliveryWriter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t kMaxDeliveries = 16;

    explicit DeliveryWriter(const SelectionLimits& limits) : limits_(limits) {}

    // Starts writing `bytes` into `fd`. Returns false, closing `fd` at once
    // (the paster reads nothing), when kMaxDeliveries are open already or
    // the descriptor cannot be made non-blocking.
    bool start(UniqueFd fd, QByteArray bytes);

    // Appends one entry per delivery in progress, in order, waiting for
    // POLLOUT; returns the earliest of `until` and their deadlines.
    Clock::time_point pollFds(std::vector<pollfd>& fds, Clock::time_point until) const;

    // Writes what each delivery takes now. `revents` holds the poll results
    // of the entries pollFds() appended, in order (zero where the poll gave
    // nothing); deliveries started since are left for the next round. Ends
    // the deliveries that are complete, whose paster went away, or that are
    // past a deadline.
    void advance(const std::vector<short>& revents);

private:
    struct Delivery {
        UniqueFd fd;
        QByteArray bytes;
        qsizetype written = 0;
        Clock::time_point overall;
        Clock::time_point step;
    };

    const SelectionLimits limits_;
    std::vector<Delivery> deliveries_;
};

}  // namespace stashbin
