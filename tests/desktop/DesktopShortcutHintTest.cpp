#include "DesktopShortcutHint.h"

#include <gtest/gtest.h>

namespace stashbin {
namespace {

// Each desktop gets its own way of binding `stashbin --toggle`, whatever the
// case and wherever its name stands in XDG_CURRENT_DESKTOP.
TEST(DesktopShortcutHint, NamesTheDesktopsOwnWay) {
    struct Case {
        const char* desktop;
        bool swaySocket;
        const char* expected;
    };
    // The flag outranks the name, so GNOME with swaySocket set expects the bindsym line. "gnomish"
    // gets the general text, just as XFCE and an empty name do.
    const Case cases[] = {
        {"GNOME", false,
         "Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts running "
         "'stashbin --toggle'"},
        {"ubuntu:GNOME", false, "Custom Shortcuts running 'stashbin --toggle'"},
        {"sway", false, "bindsym $mod+Shift+v exec stashbin --toggle"},
        {"", true, "bindsym $mod+Shift+v exec stashbin --toggle"},
        {"GNOME", true,
         "bindsym $mod+Shift+v exec stashbin --toggle"},  // sway inside a GNOME login
        {"Hyprland", false, "bind = SUPER SHIFT, V, exec, stashbin --toggle"},
        {"KDE", false, "System Settings → Shortcuts running 'stashbin --toggle'"},
        {"XFCE", false, "desktop's keyboard settings to the command 'stashbin --toggle'"},
        {"", false, "desktop's keyboard settings to the command 'stashbin --toggle'"},
        {"gnomish", false, "desktop's keyboard settings to the command 'stashbin --toggle'"},
    };
    for (const Case& c : cases) {
        const QString hint = desktopShortcutHint(QString::fromUtf8(c.desktop), c.swaySocket);
        EXPECT_TRUE(hint.startsWith(QStringLiteral("stashbin: Wayland session: Super+Shift+V")))
            << c.desktop << ": " << hint.toStdString();
        // Only a fragment is compared, and fromUtf8 is needed because some fragments contain
        // arrows.
        EXPECT_TRUE(hint.contains(QString::fromUtf8(c.expected)))
            << c.desktop << (c.swaySocket ? " with SWAYSOCK" : "") << ": " << hint.toStdString();
        EXPECT_FALSE(hint.contains(QLatin1Char('\n'))) << c.desktop;
    }
}

// Where a binding of the desktop already holds the keys, the line names it,
// and on sway suggests other keys instead of the ones taken.
TEST(DesktopShortcutHint, NamesTheBindingThatHoldsTheKeys) {
    const QString gnome = desktopShortcutHint(QStringLiteral("GNOME"), false,
                                              QStringLiteral("GNOME's custom shortcut \"Paste\""));
    EXPECT_TRUE(gnome.contains(
        QStringLiteral("Super+Shift+V is already bound (GNOME's custom shortcut \"Paste\")")))
        << gnome.toStdString();
    EXPECT_TRUE(gnome.contains(QStringLiteral("Custom Shortcuts running 'stashbin --toggle'")))
        << gnome.toStdString();
    const QString sway = desktopShortcutHint(QStringLiteral("sway"), true,
                                             QStringLiteral("in your sway config: bindsym x"));
    EXPECT_TRUE(sway.contains(QStringLiteral("already bound (in your sway config: bindsym x)")))
        << sway.toStdString();
    EXPECT_TRUE(sway.contains(QStringLiteral("bind other keys"))) << sway.toStdString();
    EXPECT_FALSE(sway.contains(QStringLiteral("$mod+Shift+v"))) << sway.toStdString();
}

}  // namespace
}  // namespace stashbin
