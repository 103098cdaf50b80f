#pragma once

#include <functional>
#include <thread>

namespace stashbin {

// Makes an exit() that comes while the application runs end the process as
// safely as a planned stop. Qt's X11 plugin calls exit(1) when the display
// connection breaks: the stack is not unwound, so nothing owned there is torn
// down, while our threads go on and static destructors and exit handlers run
// under them.
//
// While a guard is armed, such an exit() first runs `finish` (on the thread
// that armed the guard: stop the capture, let the history commit what it was
// given), then ends the process at once with status 1 (_Exit), before any
// static destructor runs. An exit() on any other thread ends the process at
// once, as a kill would: each write to the history is one transaction, so
// the database stays whole either way. Once the guard is gone (after the
// application has been torn down in order) exit() behaves as usual.
//
// At most one at a time in a process; create and destroy it on the thread
// that runs the event loop. `finish` must not call exit().
class UnplannedExit {
public:
    explicit UnplannedExit(std::function<void()> finish);
    ~UnplannedExit();

    UnplannedExit(const UnplannedExit&) = delete;
    UnplannedExit& operator=(const UnplannedExit&) = delete;

private:
    static void onExit();

    std::function<void()> finish_;
    std::thread::id owner_;
};

}  // namespace stashbin
