#pragma once

#include <functional>

class QKeyEvent;

namespace stashbin {

class HotKeyGrab;

// Super+Shift+V as the application's system-wide hotkey: whichever program is
// in front, a press calls one callback. Never instantiated; its state (the
// callback and the key grab) is static and lives until the process ends.
//
// Main thread only, after the QApplication has been created.
class GlobalHotKey {
public:
    GlobalHotKey() = delete;

    // Stores `callback` (replacing one stored before) and, at the first call,
    // grabs the key combination on the X display; each press then calls the
    // stored callback on the main thread. If another program already holds
    // the combination, prints one line saying so on standard error and goes on
    // without the hotkey; likewise when there is no X11 display. Later calls
    // only replace the callback.
    static void registerHotKey(std::function<void()> callback);

    // Whether `event`, received by one of this application's windows, is the
    // hotkey. While the popup is open it holds the keyboard, so the hotkey
    // reaches it as an ordinary key event rather than through the grab; the
    // popup uses this to let the hotkey close it. Auto-repeats are not
    // presses. False before registration.
    static bool matches(const QKeyEvent& event);

private:
    static void pressed();

    static inline std::function<void()> callback_;
    // Created at the first registration and deliberately never destroyed:
    // the grab stays in force until the process ends.
    static inline HotKeyGrab* grab_ = nullptr;
};

}  // namespace stashbin
