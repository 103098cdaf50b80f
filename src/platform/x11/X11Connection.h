#pragma once

#include <QString>

#include <xcb/xcb.h>

#include <memory>

namespace stashbin {

// One xcb connection of our own to an X server, with its default screen's
// root window. Closes the connection when destroyed; everything created on
// it (windows, selections it owns) goes with it.
//
// Threads: used by one thread at a time; the connection is not shared with Qt.
class X11Connection final {
public:
    // Connects to `displayName`, or to $DISPLAY when it is empty. Returns null
    // and sets `*error` (when given) to one line saying why when there is no
    // display or the server refuses the connection; no connection is then
    // left open.
    static std::unique_ptr<X11Connection> open(const QString& displayName = {},
                                               QString* error = nullptr);

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    // The file descriptor to poll() for input; valid while this object lives.
    int fd() const;
    // True once the connection has broken (the server closed it or a
    // protocol error ended it); every later request on it fails.
    bool hasError() const;

private:
    X11Connection(xcb_connection_t* connection, xcb_window_t root);

    xcb_connection_t* connection_;
    xcb_window_t root_;
};

}  // namespace stashbin
