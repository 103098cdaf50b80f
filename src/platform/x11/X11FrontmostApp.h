#pragma once

#include "FrontmostApp.h"

#include <xcb/xproto.h>

#include <memory>

struct xcb_connection_t;

namespace stashbin {

// The frontmost application on an X11 display, asked of the X server only
// (never of another client, so a frozen program cannot stall the caller).
//
// With a window manager (the root has _NET_ACTIVE_WINDOW): the active window's
// WM_CLASS class part ("XTerm", "firefox"); when it has none, the name of the
// process in its _NET_WM_PID from /proc/PID/comm; else absent. A value of None
// (the desktop has the focus) is absent.
// Without one: the input focus window, walking up the window tree to the first
// window that has WM_CLASS.
// A window destroyed while being asked about gives absent, never an error:
// every request's error is collected here, none reaches Qt's event queue.
//
// Threads: one thread at a time, the one that uses its connection. The
// application gives it a connection of its own and asks from the capture
// thread; create() shares Qt's connection and is for the GUI thread.
class X11FrontmostApp final : public FrontmostApp {
public:
    // Uses `connection`, which the caller keeps open for this object's
    // lifetime, and `root`, the root window of the screen to ask about.
    // Interns the few atoms it needs (one round trip each, now).
    X11FrontmostApp(xcb_connection_t* connection, xcb_window_t root);

    // One for Qt's own X connection and default screen, or null when this
    // process does not run on Qt's xcb platform (e.g. `offscreen`): nothing
    // is then created that could touch a null connection. Needs a
    // QGuiApplication.
    static std::unique_ptr<X11FrontmostApp> create();

    std::optional<QString> name() const override;

private:
    std::optional<QString> nameOf(xcb_window_t window) const;
    std::optional<QString> classOf(xcb_window_t window) const;
    std::optional<QString> processNameOf(xcb_window_t window) const;
    std::optional<QString> focusOwnerName() const;

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_atom_t netActiveWindow_;
    xcb_atom_t netWmPid_;
};

}  // namespace stashbin
