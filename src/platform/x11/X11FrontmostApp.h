#pragma once

#include "FrontmostApp.h"

#include <xcb/xcb.h>

#include <memory>

namespace stashbin {

class X11Ewmh;

// The frontmost application on an X11 display, asked of the X server only
// (never of another client, so a frozen program cannot stall the caller).
//
// With a window manager (the root has _NET_ACTIVE_WINDOW): the active window's
// WM_CLASS class part ("XTerm", "firefox"; see readWindowClass; EWMH
// properties through X11Ewmh); when it has none, the name of the
// process in its _NET_WM_PID from /proc/PID/comm; else absent. A value of None
// (the desktop has the focus) is absent.
// Without one: the input focus window, walking up the window tree to the first
// window that has WM_CLASS.
// A window destroyed while being asked about gives absent, never an error:
// every request's error is collected here, none reaches Qt's event queue.
//
// Threads: one thread at a time, the one that uses its connection. The
// application gives it a connection of its own and asks from the capture
// thread.
class X11FrontmostApp final : public FrontmostApp {
public:
    // Uses `connection`, which the caller keeps open for this object's
    // lifetime, and `root`, the root window of the screen to ask about.
    // Interns the EWMH atoms (one batch of requests, now).
    X11FrontmostApp(xcb_connection_t* connection, xcb_window_t root);
    ~X11FrontmostApp() override;

    X11FrontmostApp(const X11FrontmostApp&) = delete;
    X11FrontmostApp& operator=(const X11FrontmostApp&) = delete;

    std::optional<QString> name() const override;

private:
    std::optional<QString> nameOf(xcb_window_t window) const;
    std::optional<QString> processNameOf(xcb_window_t window) const;
    std::optional<QString> focusOwnerName() const;

    xcb_connection_t* connection_;
    xcb_window_t root_;
    // Unusable (only the focus is followed) when the atoms could not be
    // interned.
    const std::unique_ptr<X11Ewmh> ewmh_;
};

}  // namespace stashbin
