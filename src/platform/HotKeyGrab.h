#pragma once

#include <QtGlobal>

#include <functional>

namespace stashbin {

// One system-wide key combination (in this application: Super+Shift and the key
// in the position of V) whose presses reach this process whatever window or
// program has the keyboard focus.
//
// The combination is a physical key position with an exact set of modifiers:
// Caps Lock and Num Lock make no difference, any other extra modifier makes it
// a different combination.
//
// Threads: main thread only; `onPress` runs on the main thread, from the event
// loop. An implementation releases what it took when destroyed.
class HotKeyGrab {
public:
    enum class Status {
        Grabbed,        // presses now call `onPress`
        HeldElsewhere,  // another program holds the combination; nothing was taken
        NoDisplay,      // no window system this implementation can use; nothing taken
    };

    virtual ~HotKeyGrab() = default;

    // Takes the combination for this process, all or nothing, and from then on
    // calls `onPress` once per press (a key held down and repeating counts as
    // one press). Called once; the result says whether presses will arrive.
    virtual Status grab(std::function<void()> onPress) = 0;

    // Whether a key event that one of this process's own windows received is
    // the combination, given the window system's native scan code and native
    // modifier state of the event. While this process holds the whole keyboard
    // (an open popup does), the combination arrives that way and not through
    // `onPress`.
    virtual bool isCombination(quint32 nativeScanCode, quint32 nativeModifiers) const = 0;
};

}  // namespace stashbin
