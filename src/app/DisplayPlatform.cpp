#include "DisplayPlatform.h"

#include <QByteArray>
#include <QtGlobal>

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
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

}  // namespace stashbin
