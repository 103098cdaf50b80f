#include "DisplayPlatform.h"

#include "X11Connection.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdio>

namespace stashbin {

bool selectX11Platform() {
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        return true;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "stashbin: no X display (DISPLAY is not set); Stashbin needs X11 or "
                     "XWayland\n");
        return false;
    }
    // Qt aborts the process when it cannot reach the display; a connection
    // of our own tried first turns that into one line and a clean exit.
    QString error;
    if (X11Connection::open({}, &error) == nullptr) {
        std::fprintf(stderr, "stashbin: %s; Stashbin needs X11 or XWayland\n", qPrintable(error));
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

bool qtDisplayConnectionBroken() {
    const auto* x11 = qGuiApp != nullptr
                          ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                          : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

}  // namespace stashbin
