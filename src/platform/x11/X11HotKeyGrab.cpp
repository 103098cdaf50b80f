#include "X11HotKeyGrab.h"

#include "XcbReply.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QMetaObject>

#include <xcb/xcb_keysyms.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace stashbin {

namespace {

// Shift, Lock, Control and Mod1..Mod5: the modifier bits of a key event's state
// (the higher bits are pointer buttons and the keyboard group).
constexpr std::uint16_t kModifierBits = 0x00ff;
// Releases are told apart from presses only by their response type.
static_assert(sizeof(xcb_key_press_event_t) == sizeof(xcb_key_release_event_t));
// Presses of a held key arrive every few tens of milliseconds after a delay of
// well under a second; a press later than this after the previous one is a
// new press even if its release went missing.
constexpr xcb_timestamp_t kRepeatWindowMs = 1000;

template <typename T>
XcbReply<T> adoptReply(T* reply) {
    return XcbReply<T>(reply);
}

xcb_connection_t* qtConnection() {
    auto* app = qGuiApp;
    if (app == nullptr) {
        return nullptr;
    }
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

}  // namespace

X11HotKeyGrab::X11HotKeyGrab() : connection_(qtConnection()) {
    if (connection_ == nullptr) {
        return;
    }
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection_)); it.rem > 0;
         xcb_screen_next(&it)) {
        roots_.push_back(it.data->root);
    }
    numLockMask_ = lookUpNumLockMask();
}

X11HotKeyGrab::~X11HotKeyGrab() {
    // The filter removes itself (QAbstractNativeEventFilter's destructor).
    if (qGuiApp != nullptr) {
        ungrabAll();
    }
}

std::uint16_t X11HotKeyGrab::lookUpNumLockMask() const {
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(connection_), &xcb_key_symbols_free);
    if (!symbols) {
        return 0;
    }
    // A list of keycodes ending in XCB_NO_SYMBOL, or null when none carries it.
    auto numLockKeycodes = adoptReply(xcb_key_symbols_get_keycode(symbols.get(), XKB_KEY_Num_Lock));
    if (!numLockKeycodes) {
        return 0;
    }
    auto mapping = adoptReply(xcb_get_modifier_mapping_reply(
        connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (!mapping) {
        return 0;
    }
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.get());
    const int perModifier = mapping->keycodes_per_modifier;
    std::uint16_t mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            if (keycode == XCB_NO_SYMBOL) {
                continue;
            }
            for (const xcb_keycode_t* k = numLockKeycodes.get(); *k != XCB_NO_SYMBOL; ++k) {
                if (*k == keycode) {
                    mask |= static_cast<std::uint16_t>(1U << modifier);
                }
            }
        }
    }
    return mask;
}

HotKeyGrab::Status X11HotKeyGrab::grab(std::function<void()> onPress) {
    if (connection_ == nullptr || roots_.empty()) {
        return Status::NoDisplay;
    }
    std::vector<std::uint16_t> variants{kModifiers, kModifiers | XCB_MOD_MASK_LOCK};
    if (numLockMask_ != 0 && (numLockMask_ & (kModifiers | XCB_MOD_MASK_LOCK)) == 0) {
        variants.push_back(kModifiers | numLockMask_);
        variants.push_back(kModifiers | numLockMask_ | XCB_MOD_MASK_LOCK);
    }

    // Send every grab first, then collect the answers: one round trip in all.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_window_t root : roots_) {
        for (std::uint16_t modifiers : variants) {
            cookies.push_back(xcb_grab_key_checked(connection_, 0, root, modifiers, kKeycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    bool heldElsewhere = false;
    bool failed = false;
    for (const xcb_void_cookie_t& cookie : cookies) {
        auto error = adoptReply(xcb_request_check(connection_, cookie));
        if (error) {
            failed = true;
            heldElsewhere = heldElsewhere || error->error_code == XCB_ACCESS;
        }
    }
    grabbedModifiers_ = variants;
    if (failed) {
        // Ungrabbing a variant another client holds leaves that client's grab
        // alone, so releasing every variant undoes exactly what we took.
        ungrabAll();
        return heldElsewhere ? Status::HeldElsewhere : Status::NoDisplay;
    }

    onPress_ = std::move(onPress);
    if (!filterInstalled_) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        filterInstalled_ = true;
    }
    return Status::Grabbed;
}

void X11HotKeyGrab::ungrabAll() {
    if (connection_ == nullptr || grabbedModifiers_.empty()) {
        return;
    }
    for (xcb_window_t root : roots_) {
        for (std::uint16_t modifiers : grabbedModifiers_) {
            xcb_ungrab_key(connection_, kKeycode, root, modifiers);
        }
    }
    xcb_flush(connection_);
    grabbedModifiers_.clear();
}

bool X11HotKeyGrab::isCombination(quint32 nativeScanCode, quint32 nativeModifiers) const {
    const auto ignored = static_cast<quint32>(XCB_MOD_MASK_LOCK | numLockMask_);
    return nativeScanCode == kKeycode && (nativeModifiers & kModifierBits & ~ignored) == kModifiers;
}

bool X11HotKeyGrab::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const int type = event->response_type & ~0x80;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
        return false;
    }
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->detail != kKeycode) {
        return false;
    }
    const bool onRoot = std::find(roots_.begin(), roots_.end(), key->event) != roots_.end();
    if (type == XCB_KEY_RELEASE) {
        // The release may come to one of our windows rather than the root (a
        // popup opened by the press takes the keyboard over): it still ends
        // the press.
        keyDown_ = false;
        lastReleaseTime_ = key->time;
        return onRoot;
    }
    if (!onRoot || !isCombination(key->detail, key->state)) {
        return false;
    }
    const bool repeat = (keyDown_ && key->time - lastPressTime_ < kRepeatWindowMs) ||
                        (lastReleaseTime_ != 0 && key->time == lastReleaseTime_);
    keyDown_ = true;
    lastPressTime_ = key->time;
    if (!repeat) {
        // Run the callback from the event loop rather than from inside Qt's
        // event dispatch; dropped if this object is destroyed before then.
        QMetaObject::invokeMethod(
            &callbackContext_,
            [this] {
                if (onPress_) {
                    onPress_();
                }
            },
            Qt::QueuedConnection);
    }
    return true;
}

}  // namespace stashbin
