#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace stashbin {

// Makes an exit() that comes while the application runs end the process as
// safely as a planned stop. Qt's X11 plugin calls exit(1) when the display
// connection breaks: the stack is not unwound, so nothing owned there is torn
// down, while our threads go on and static destructors and exit handlers run
// under them.
//
// While a guard is armed, the process ends through `finish` (on the thread
// that armed the guard: stop the capture, let the history commit what it was
// given) and then at once with status 1 (_Exit), before static destructors
// can run under our threads:
//  - when a Qt message is logged on that thread while `ending` says the
//    process is about to exit (Qt's X11 plugin warns just before its exit(),
//    and only a message comes early enough: static objects made after the
//    guard are destroyed before any exit handler of the guard runs);
//  - when exit() is called anyway (the handler registered by the first
//    guard), as early as exit handlers allow.
// An exit() on any other thread ends the process at once, as a kill would:
// each write to the history is one transaction, so the database stays whole
// either way. Once the guard is gone (after the application has been torn
// down in order) messages and exit() behave as usual.
//
// At most one at a time in a process; create and destroy it on the thread
// that runs the event loop. `finish` must not call exit(); `ending` must be
// cheap and safe on any thread.
class UnplannedExit {
public:
    UnplannedExit(std::function<void()> finish, std::function<bool()> ending);
    ~UnplannedExit();

    UnplannedExit(const UnplannedExit&) = delete;
    UnplannedExit& operator=(const UnplannedExit&) = delete;

private:
    static void onExit();
    static void onMessage(QtMsgType type, const QMessageLogContext& context,
                          const QString& message);
    // Runs `finish` of the armed guard when called on its thread, then ends
    // the process; does nothing when no guard is armed.
    static void finishAndEnd();

    std::function<void()> finish_;
    std::function<bool()> ending_;
};

}  // namespace stashbin
