#pragma once

#include <QString>

#include <memory>

namespace stashbin {

class BackgroundJob;

// Whether the user's session is a Wayland one (WAYLAND_DISPLAY is set, or
// XDG_SESSION_TYPE is "wayland"), where Stashbin runs through XWayland. There
// the X11 key grab sees keys only while an X11 window has focus, so the
// hotkey alone is not a way in.
//
// Threads: any; reads the environment only.
bool isWaylandSession();

// Where no desktop service took the shortcut in a Wayland session, binds
// Super+Shift+V to `stashbin --toggle` in the desktop's own settings where it
// can: in sway at run time (SWAYSOCK; see SwayBinding), in GNOME as a custom
// shortcut added once (XDG_CURRENT_DESKTOP; see GnomeCustomShortcut, whose
// marker lives in `dataDirectory`). The work runs on a thread of its own; its
// outcome is told in one line on standard error from the event loop (a
// failure in one more); where nothing was bound, the line is the hint that
// tells the user how to bind a shortcut to `stashbin --toggle` in this
// desktop (see desktopShortcutHint). Elsewhere prints that hint at once and
// returns null. Destroying the job drops an
// outcome not yet told.
//
// Threads: the GUI thread.
std::unique_ptr<BackgroundJob> bindDesktopShortcut(const QString& dataDirectory);

}  // namespace stashbin
