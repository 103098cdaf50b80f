#pragma once

namespace stashbin {

// Whether the user's session is a Wayland one (WAYLAND_DISPLAY is set, or
// XDG_SESSION_TYPE is "wayland"), where Stashbin runs through XWayland. There
// the X11 key grab sees keys only while an X11 window has focus, so the
// hotkey alone is not a way in.
//
// Threads: any; reads the environment only.
bool isWaylandSession();

// Prints, on standard error, one line telling the user how to bind a
// shortcut to `stashbin --toggle` in this desktop (XDG_CURRENT_DESKTOP,
// SWAYSOCK; see desktopShortcutHint).
void printWaylandShortcutHint();

}  // namespace stashbin
