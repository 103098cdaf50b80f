#pragma once

#include "WindowPaster.h"

#include <xcb/xproto.h>

#include <memory>

typedef struct _XCBKeySymbols xcb_key_symbols_t;

namespace stashbin {

class X11Connection;

// The X11 paster: the target is the window the window manager names active
// (_NET_ACTIVE_WINDOW), else the top-level window holding the input focus; its
// class is the class part of WM_CLASS (readWindowClass). The keystroke is typed with the XTEST
// extension, as real key presses the server delivers to the focused window.
//
// The focus counts as back when the input focus is the target or a window
// inside it. The window state is asked of the X server only, never of another
// client, so a frozen program cannot stall the wait beyond `patience`. Every
// request's error is taken here.
//
// Threads: see WindowPaster; it owns its connection.
class X11WindowPaster final : public WindowPaster {
public:
    // Null, with `*error` set to one sentence, when the server lacks XTEST.
    static std::unique_ptr<X11WindowPaster> create(std::unique_ptr<X11Connection> connection,
                                                   QString* error);
    ~X11WindowPaster() override;

    X11WindowPaster(const X11WindowPaster&) = delete;
    X11WindowPaster& operator=(const X11WindowPaster&) = delete;

    std::optional<PasteTarget> activeWindow() override;
    PasteResult pasteInto(const PasteTarget& target, std::chrono::milliseconds patience) override;

private:
    explicit X11WindowPaster(std::unique_ptr<X11Connection> connection);

    enum class Focus { OnTarget, Elsewhere, TargetGone };
    Focus focusState(xcb_window_t target) const;
    bool modifiersHeld() const;
    bool typeKeystroke(PasteKey key);

    std::unique_ptr<X11Connection> connection_;
    xcb_atom_t netActiveWindow_;
    std::unique_ptr<xcb_key_symbols_t, void (*)(xcb_key_symbols_t*)> symbols_;
};

}  // namespace stashbin
