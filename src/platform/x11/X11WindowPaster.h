#pragma once

#include "WindowPaster.h"

#include <QStringList>

#include <xcb/xproto.h>

#include <memory>

typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace stashbin {

class X11ActiveWindowWatch;
class X11Connection;
class X11Ewmh;

// The X11 paster. The keystroke is typed with the XTEST extension, as real
// key presses the server delivers to the window that has its input focus.
// A target's class is the class part of WM_CLASS (readWindowClass).
//
// On an X11 desktop (create()): the target is the window the window manager
// names active (_NET_ACTIVE_WINDOW), else the top-level window holding the
// input focus. The focus counts as back when the input focus is the target
// or a window inside it.
//
// Inside a Wayland session (createForXWayland()), on XWayland: only X11
// windows can be typed into there, and XTEST's keys go to XWayland's input
// focus whatever the compositor shows in front. The popup is a window the
// compositor activates as it opens, so the look-up may come after it took
// the activation. So the target is the window named active last before our
// own windows (by their class, `ownClasses`) were, as `watch` followed it;
// when that was no X11 window (the window manager names none active, or one
// that is none of its clients, while a native Wayland window is), there is
// no target and whyNoActiveWindow() says so.
// The input focus is never taken instead. The focus counts as back when
// _NET_ACTIVE_WINDOW names the target again and the input focus is the
// target or inside it; otherwise nothing is typed, and the result says
// whether the window in front is not an X11 window.
//
// The window state is asked of the X server only, never of another client,
// so a frozen program cannot stall the wait beyond `patience`. Every
// request's error is taken here.
//
// Threads: see WindowPaster; it owns its connection (and the watch, which
// runs a thread of its own).
class X11WindowPaster final : public WindowPaster {
public:
    // Null, with `*error` set to one sentence, when the server lacks XTEST.
    static std::unique_ptr<X11WindowPaster> create(std::unique_ptr<X11Connection> connection,
                                                   QString* error);
    // The same, for XWayland in a Wayland session.
    static std::unique_ptr<X11WindowPaster> createForXWayland(
        std::unique_ptr<X11Connection> connection, std::unique_ptr<X11ActiveWindowWatch> watch,
        QStringList ownClasses, QString* error);
    ~X11WindowPaster() override;

    X11WindowPaster(const X11WindowPaster&) = delete;
    X11WindowPaster& operator=(const X11WindowPaster&) = delete;

    std::optional<PasteTarget> activeWindow() override;
    QString whyNoActiveWindow() const override;
    // Whether the latest activeWindow() found no window because the one in
    // front before ours was not an X11 window (XWayland only).
    bool nativeWindowWasInFront() const { return nativeInFront_; }
    PasteResult pasteInto(const PasteTarget& target, std::chrono::milliseconds patience) override;

private:
    X11WindowPaster(std::unique_ptr<X11Connection> connection,
                    std::unique_ptr<X11ActiveWindowWatch> watch, QStringList ownClasses);

    enum class Focus { OnTarget, Elsewhere, NotX11InFront, TargetGone };
    std::optional<PasteTarget> activeX11Window();
    std::optional<PasteTarget> activeWindowBeforeOurs();
    Focus focusState(xcb_window_t target) const;
    bool modifiersHeld() const;
    bool typeKeystroke(PasteKey key);

    std::unique_ptr<X11Connection> connection_;
    std::unique_ptr<X11Ewmh> ewmh_;
    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> symbols_;
    // XWayland only: null on an X11 desktop.
    const std::unique_ptr<X11ActiveWindowWatch> watch_;
    const QStringList ownClasses_;
    QString whyNone_;  // why the latest look-up found no window; empty: the default
    bool nativeInFront_ = false;
};

}  // namespace stashbin
