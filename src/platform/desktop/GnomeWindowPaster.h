#pragma once

#include "WindowPaster.h"

#include <atomic>
#include <memory>

namespace stashbin {

class RemoteDesktopKeyboard;
class X11ClipboardTargetsWatch;
class X11Connection;
class X11Ewmh;
class X11WindowPaster;

// The paster of a GNOME Wayland session: XWayland windows as the X11 paster
// types into them (XTEST), native Wayland windows through the desktop
// portal's remote desktop keyboard (RemoteDesktopKeyboard), which mutter lets
// type where XTEST cannot.
//
// activeWindow(): the X11 paster's target when there is one. When the window
// in front before ours was a native one (X11WindowPaster::
// nativeWindowWasInFront) and the portal can type without asking at every
// paste, a target that stands for "the native window in front": GNOME names
// no application for it, so its keystroke is Ctrl+V. Otherwise no target,
// with the X11 paster's reason (on GNOME 43 and 44 the portal cannot remember
// an approval: native windows keep getting the entry on the clipboard only).
//
// pasteInto() a native target: first waits, at most `patience`, until
// XWayland names no client window active any more (on `connection`; see
// X11Ewmh::activeClientWindow): our popup has
// closed and the focus went back to a native window. Nothing tells which one,
// nor whether the Shift of Shift+Return is still held (mutter gives XWayland
// no keys while a native window has the focus). Then, when `clipboard` is
// given, until mutter (the window manager's client) has fetched the targets
// of the entry just put on the clipboard: only then does it offer the entry
// to native windows, which until then paste what was there before, or
// nothing. Then the portal types Ctrl+V; the first time the desktop asks the
// user, for up to a minute. An X11 window in front at the deadline: nothing
// typed (FocusNotBack); the entry not fetched by the deadline, a refusal or a
// portal error: nothing typed (Failed), with the reason.
//
// Threads: see WindowPaster; interrupt() from any thread. `clipboard` is
// waited on from the paster's thread and must outlive it.
class GnomeWindowPaster final : public WindowPaster {
public:
    // A target's window for "the native window in front": beyond any X11
    // window id (29 bits).
    static constexpr std::uint64_t kNativeWindow = std::uint64_t{1} << 32;

    GnomeWindowPaster(std::unique_ptr<X11WindowPaster> xwayland,
                      std::unique_ptr<X11Connection> connection,
                      std::unique_ptr<RemoteDesktopKeyboard> keyboard,
                      X11ClipboardTargetsWatch* clipboard);
    ~GnomeWindowPaster() override;

    GnomeWindowPaster(const GnomeWindowPaster&) = delete;
    GnomeWindowPaster& operator=(const GnomeWindowPaster&) = delete;

    std::optional<PasteTarget> activeWindow() override;
    QString whyNoActiveWindow() const override;
    PasteResult pasteInto(const PasteTarget& target, std::chrono::milliseconds patience) override;
    void interrupt() override;

private:
    PasteResult pasteIntoNative(const PasteTarget& target, std::chrono::milliseconds patience);
    // Whether mutter has fetched our latest write by `deadline` (true where
    // no window manager names itself: nothing to wait for).
    bool clipboardTaken(std::chrono::steady_clock::time_point deadline);

    const std::unique_ptr<X11WindowPaster> xwayland_;
    const std::unique_ptr<X11Connection> connection_;
    const std::unique_ptr<X11Ewmh> ewmh_;
    const std::unique_ptr<RemoteDesktopKeyboard> keyboard_;
    X11ClipboardTargetsWatch* const clipboard_;  // may be null
    std::atomic<bool> interrupted_{false};
};

}  // namespace stashbin
