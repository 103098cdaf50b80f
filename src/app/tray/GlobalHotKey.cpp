/*
 * Keeps one process-wide callback and one key grab. A press reaches the callback through
 * pressed(), the plain function given to the grab, which reads callback_ at that moment, so a
 * replaced callback takes effect without grabbing again.
 */
#include "GlobalHotKey.h"

#include "X11HotKeyGrab.h"

#include <QKeyEvent>

#include <cstdio>
#include <utility>

namespace stashbin {

void GlobalHotKey::registerHotKey(std::function<void()> callback) {
    callback_ = std::move(callback);
    // grab_ is set even when grabbing failed, so a later call does not try again, and matches()
    // still asks it about key events.
    if (grab_ != nullptr) {
        return;
    }
    grab_ = new X11HotKeyGrab;
    switch (grab_->grab(&GlobalHotKey::pressed)) {
        case HotKeyGrab::Status::Grabbed:
            break;
        case HotKeyGrab::Status::HeldElsewhere:
            std::fprintf(stderr,
                         "stashbin: another program already holds Super+Shift+V; running without "
                         "the hotkey (the tray icon still opens the history)\n");
            break;
        case HotKeyGrab::Status::NoDisplay:
            std::fprintf(stderr,
                         "stashbin: no X11 display to grab Super+Shift+V on; running without the "
                         "hotkey\n");
            break;
    }
}

bool GlobalHotKey::matches(const QKeyEvent& event) {
    return grab_ != nullptr && event.type() == QEvent::KeyPress && !event.isAutoRepeat() &&
           grab_->isCombination(event.nativeScanCode(), event.nativeModifiers());
}

void GlobalHotKey::pressed() {
    if (callback_) {
        callback_();
    }
}

}  // namespace stashbin
