/*
 * Measures how long the calling thread is held up: its own timer ticks through a nested loop, so
 * work that blocks the thread delays the next tick.
 */
#include "StallProbe.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>

namespace stashbin::bench {

namespace {

rusage threadUsage() {
    rusage usage{};
    // Linux-specific: counts the calling thread alone, so other threads' faults don't blur the
    // difference.
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

}  // namespace

Stall longestGap(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    bool finished = false;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        // Ticks at 1, 2 and 9 ms leave 7 ms here.
        longest = std::max(longest, now - last);
        last = now;
        // Tested before the limit, so a condition first met on a late tick still counts as done.
        if (done()) {
            finished = true;
            loop.quit();
        } else if (now > std::chrono::nanoseconds(limit).count()) {
            loop.quit();
        }
    });
    const rusage before = threadUsage();
    tick.start(1);
    loop.exec();
    const rusage after = threadUsage();

    Stall stall;
    stall.longestMs = static_cast<double>(longest) / 1e6;
    // Can exceed the limit, which is checked only when a tick arrives.
    stall.elapsedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    stall.done = finished;
    stall.pageFaults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    stall.preemptions = after.ru_nivcsw - before.ru_nivcsw;
    return stall;
}

}  // namespace stashbin::bench
