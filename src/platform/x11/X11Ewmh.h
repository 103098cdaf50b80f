#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdint>
#include <optional>

namespace stashbin {

// The EWMH atoms of one xcb connection, interned through xcb-ewmh, for the
// screen whose root is `root`; and the properties of it that the pasters
// and the frontmost application read, asked of the X server only (never of
// another client).
//
// Unusable (every read gives nullopt) when the atoms could not be interned.
// A request's error is taken here and never reaches anyone else.
//
// Threads: the thread that uses the connection, which must outlive this.
class X11Ewmh final {
public:
    // One batch of requests, now.
    X11Ewmh(xcb_connection_t* connection, xcb_window_t root);
    ~X11Ewmh();

    X11Ewmh(const X11Ewmh&) = delete;
    X11Ewmh& operator=(const X11Ewmh&) = delete;

    bool usable() const { return usable_; }
    xcb_atom_t activeWindowAtom() const {
        return usable_ ? ewmh_._NET_ACTIVE_WINDOW : xcb_atom_t{XCB_ATOM_NONE};
    }
    xcb_atom_t clientListAtom() const {
        return usable_ ? ewmh_._NET_CLIENT_LIST : xcb_atom_t{XCB_ATOM_NONE};
    }

    // _NET_ACTIVE_WINDOW on the root (one round trip): the window the window
    // manager names active, None when it names none; nullopt when the root
    // has no such property (no EWMH window manager) or it cannot be read.
    std::optional<xcb_window_t> activeWindow() const;
    // The same, but None when the window named is not one of the window
    // manager's clients (_NET_CLIENT_LIST; one round trip more): mutter 48
    // names a 1x1 window of its own, no client, while a native Wayland
    // window has the focus. A missing client list leaves the window as it is.
    std::optional<xcb_window_t> activeClientWindow() const;

    // The process id a window's client gives in _NET_WM_PID (one round
    // trip); nullopt when it gives none.
    std::optional<std::uint32_t> windowPid(xcb_window_t window) const;

    // The window manager's own window, _NET_SUPPORTING_WM_CHECK on the root
    // (one round trip); nullopt where there is none.
    std::optional<xcb_window_t> windowManagerWindow() const;

    // Whether the window manager lists _NET_ACTIVE_WINDOW in _NET_SUPPORTED
    // (one round trip): it names the active window, though it may not have
    // set the property yet (before any window was activated).
    bool supportsActiveWindow() const;

private:
    // One property holding a single value: `request()` asks for it (only
    // when usable), `reply` takes the answer; nullopt when there is none.
    template <typename Value, typename Request, typename Reply>
    std::optional<Value> readValue(Request request, Reply reply) const;

    mutable xcb_ewmh_connection_t ewmh_{};
    bool usable_ = false;
    int screen_ = 0;  // the index of `root` among the display's screens
};

}  // namespace stashbin
