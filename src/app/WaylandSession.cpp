#include "WaylandSession.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

namespace stashbin {

bool isWaylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0;
}

void printWaylandShortcutHint() {
    std::fputs(
        "stashbin: Wayland session: Super+Shift+V works only while an X11 window has focus; "
        "bind a shortcut in your desktop's keyboard settings to the command "
        "'stashbin --toggle' to open the history from anywhere\n",
        stderr);
}

}  // namespace stashbin
