#pragma once

#include <QString>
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
        // The combination was asked of another program (the desktop's shortcut
        // service, over D-Bus), which answers later: the implementation then
        // reports the outcome through the `Settled` callback it was given at
        // construction. Only such implementations return it.
        Pending,
    };

    // How an implementation that returned Pending reports the outcome, on the
    // main thread, from the event loop: Grabbed (presses now call `onPress`;
    // `detail` is the trigger the desktop assigned, as it words it, or empty),
    // HeldElsewhere (registered, but the desktop gave it no keys: the user
    // can assign some in the desktop's settings; `detail` says where), or
    // NoDisplay (the service is missing, refused or failed: nothing is held;
    // `detail` says why, or is empty where the desktop simply has no such
    // service). Called once with the outcome; after Grabbed it may
    // be called once more, with NoDisplay, when the desktop drops the
    // registration later. Never called after the implementation is destroyed;
    // it must not destroy the implementation itself.
    using Settled = std::function<void(Status outcome, const QString& detail)>;

    virtual ~HotKeyGrab() = default;

    // Takes the combination for this process, all or nothing, and from then on
    // calls `onPress` once per press (a key held down and repeating counts as
    // one press). Called once; the result says whether presses will arrive,
    // or (Pending) that the answer comes later. Never waits on another program.
    virtual Status grab(std::function<void()> onPress) = 0;

    // Whether a key event that one of this process's own windows received is
    // the combination, given the window system's native scan code and native
    // modifier state of the event. While this process holds the whole keyboard
    // (an open popup does), the combination arrives that way and not through
    // `onPress`.
    virtual bool isCombination(quint32 nativeScanCode, quint32 nativeModifiers) const = 0;
};

}  // namespace stashbin
