#pragma once

#include "HotKeyGrab.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace stashbin {

// Super+Shift+V as a passive key grab on every root window of the X display
// that the Qt application is connected to (the xcb platform plugin).
//
// The key is X keycode 55, the position of V on a PC keyboard, so the same key
// works whatever the layout puts on it. The modifiers are Mod4 (Super) and
// Shift, and the grab is also taken with Caps Lock, with Num Lock (its
// modifier bit is looked up in the server's modifier mapping) and with both,
// so the lock keys make no difference. Super+V, Shift+V and V stay untouched.
//
// `grab` sends the grabs as checked requests and waits for their answers: an
// X BadAccess error means another client holds the combination; the grabs
// taken so far are then released and HeldElsewhere is returned.
//
// Presses arrive through Qt's own connection: a native event filter, installed
// by `grab`, picks the key events on the root windows out of the event stream
// on the main thread and consumes them. Auto-repeat presses of a held key are
// ignored (both with and without detectable auto-repeat).
//
// Needs a QGuiApplication running on the xcb platform; with any other platform
// `grab` returns NoDisplay. Destroying it releases the grabs and removes the
// filter, so it must be destroyed while the application object still exists.
class X11HotKeyGrab final : public HotKeyGrab, private QAbstractNativeEventFilter {
public:
    static constexpr xcb_keycode_t kKeycode = 55;  // the V position
    static constexpr std::uint16_t kModifiers = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;

    X11HotKeyGrab();
    ~X11HotKeyGrab() override;

    X11HotKeyGrab(const X11HotKeyGrab&) = delete;
    X11HotKeyGrab& operator=(const X11HotKeyGrab&) = delete;

    Status grab(std::function<void()> onPress) override;
    bool isCombination(quint32 nativeScanCode, quint32 nativeModifiers) const override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    std::uint16_t lookUpNumLockMask() const;
    void ungrabAll();

    xcb_connection_t* connection_ = nullptr;  // Qt's; not owned
    std::vector<xcb_window_t> roots_;
    std::vector<std::uint16_t> grabbedModifiers_;  // the variants taken on every root
    std::uint16_t numLockMask_ = 0;
    std::function<void()> onPress_;
    bool filterInstalled_ = false;
    QObject callbackContext_;  // the queued calls of onPress_ die with it

    // Auto-repeat detection: a press while the key is still down, or a press
    // stamped with the time of the release just before it, is a repeat.
    bool keyDown_ = false;
    xcb_timestamp_t lastPressTime_ = 0;
    xcb_timestamp_t lastReleaseTime_ = 0;
};

}  // namespace stashbin
