#pragma once

#include <QString>

namespace stashbin {

// The line that tells the user how to open the history from anywhere in a
// Wayland session where no desktop service took the shortcut (the X11 grab
// then sees keys only while an X11 window has focus): the desktop's own way
// of binding a key to the command `stashbin --toggle`.
//
// `currentDesktop` is XDG_CURRENT_DESKTOP (a colon-separated list, compared
// without regard to case); `swaySocket` whether SWAYSOCK is set. GNOME, KDE,
// sway and Hyprland get their own instructions; any other desktop a general
// one. `heldBy`, when not empty, names the desktop's binding that already
// holds Super+Shift+V (which is left as it is): the line says so, and on sway
// suggests other keys. Ends without a newline.
//
// Threads: any; a pure function.
QString desktopShortcutHint(const QString& currentDesktop, bool swaySocket,
                            const QString& heldBy = {});

}  // namespace stashbin
