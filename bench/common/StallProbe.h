#pragma once

#include <chrono>
#include <functional>

namespace stashbin::bench {

// What the GUI thread went through during one probe.
struct Stall {
    double longestMs = 0;  // the longest gap between two ticks
    double elapsedMs = 0;  // from the start of the probe to its end
    bool done = false;     // `done` held before the limit passed
    // The probing thread's page faults and involuntary context switches (it
    // was runnable but another thread had the core) over the probe: they tell
    // a stall on memory from one on CPU.
    long pageFaults = 0;
    long preemptions = 0;
};

// Runs a nested event loop on the calling thread with a 1 ms precise timer
// until `done` holds (checked at each tick) or `limit` passes, and measures
// the longest gap between two ticks: the longest time that thread could not
// handle an event. The first gap runs from the call to the first tick, so
// work posted to the thread before the call (a queued key press, say) counts.
//
// Call it on a thread with a Qt event dispatcher (the GUI thread for a GUI
// stall); a QCoreApplication must exist.
Stall longestGap(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace stashbin::bench
