#include "DesktopShortcutHint.h"

#include <QStringList>

namespace stashbin {

QString desktopShortcutHint(const QString& currentDesktop, bool swaySocket, const QString& heldBy) {
    const QStringList desktops =
        currentDesktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString prefix =
        heldBy.isEmpty()
            ? QStringLiteral(
                  "stashbin: Wayland session: Super+Shift+V works only while an X11 window has "
                  "focus; ")
            : QStringLiteral(
                  "stashbin: Wayland session: Super+Shift+V is already bound (%1) and "
                  "reaches Stashbin only while an X11 window has focus; ")
                  .arg(heldBy);
    if (swaySocket || desktops.contains(QLatin1String("sway"))) {
        return prefix + (heldBy.isEmpty()
                             ? QStringLiteral("to open the history from anywhere, add to your "
                                              "sway config: bindsym $mod+Shift+v exec stashbin "
                                              "--toggle")
                             : QStringLiteral("to open the history from anywhere, bind other "
                                              "keys in your sway config: bindsym KEYS exec "
                                              "stashbin --toggle"));
    }
    if (desktops.contains(QLatin1String("hyprland"))) {
        return prefix + QStringLiteral(
                            "to open the history from anywhere, add to hyprland.conf: "
                            "bind = SUPER SHIFT, V, exec, stashbin --toggle");
    }
    if (desktops.contains(QLatin1String("gnome"))) {
        return prefix +
               QStringLiteral(
                   "to open the history from anywhere, add one in Settings → Keyboard → "
                   "View and Customize Shortcuts → Custom Shortcuts running 'stashbin --toggle'");
    }
    if (desktops.contains(QLatin1String("kde"))) {
        return prefix + QStringLiteral(
                            "to open the history from anywhere, add a command in System Settings → "
                            "Shortcuts running 'stashbin --toggle'");
    }
    return prefix + QStringLiteral(
                        "bind a shortcut in your desktop's keyboard settings to the command "
                        "'stashbin --toggle' to open the history from anywhere");
}

}  // namespace stashbin
