/*
 * Connects to an X server and finds the root window of the screen that the display name selects.
 * open() disconnects by itself on each failing path, since no object exists yet to do it; once the
 * constructor has the connection, the destructor closes it.
 */
#include "X11Connection.h"

namespace stashbin {

std::unique_ptr<X11Connection> X11Connection::open(const QString& displayName, QString* error) {
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    xcb_connection_t* connection =
        xcb_connect(name.isEmpty() ? nullptr : name.constData(), &screenNumber);
    // xcb_connect never returns null: a failed connection is an object in an
    // error state that must still be disconnected.
    if (const int code = xcb_connection_has_error(connection); code != 0) {
        xcb_disconnect(connection);
        if (error != nullptr) {
            // An empty name made xcb_connect use DISPLAY, so the message shows that value instead.
            const QString shown = name.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName;
            *error = shown.isEmpty()
                         ? QStringLiteral("no X display (DISPLAY is not set)")
                         : QStringLiteral("cannot connect to X display \"%1\" (xcb error %2)")
                               .arg(shown)
                               .arg(code);
        }
        return nullptr;
    }
    // xcb hands out screens as a list to be walked: screen 1 takes one step. With too few screens
    // rem reaches 0 first, and data must not be read then.
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        if (error != nullptr) {
            *error = QStringLiteral("the X display has no screen %1").arg(screenNumber);
        }
        return nullptr;
    }
    return std::unique_ptr<X11Connection>(new X11Connection(connection, screens.data->root));
}

X11Connection::X11Connection(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {}

X11Connection::~X11Connection() {
    xcb_disconnect(connection_);
}

int X11Connection::fd() const {
    return xcb_get_file_descriptor(connection_);
}

bool X11Connection::hasError() const {
    return xcb_connection_has_error(connection_) != 0;
}

}  // namespace stashbin
