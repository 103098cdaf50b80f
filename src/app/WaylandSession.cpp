/*
 * Answers from environment variables alone, without contacting a display server; the hint's
 * wording comes from desktopShortcutHint().
 */
#include "WaylandSession.h"

#include "DesktopShortcutHint.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>

namespace stashbin {

bool isWaylandSession() {
    // A variable set to an empty string counts as unset, and the session type matches in any case.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0;
}

void printWaylandShortcutHint() {
    const QString line = desktopShortcutHint(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                             !qEnvironmentVariableIsEmpty("SWAYSOCK"));
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

}  // namespace stashbin
