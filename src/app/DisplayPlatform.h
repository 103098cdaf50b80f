#pragma once

namespace stashbin {

// Chooses Qt's platform plugin before the application object exists.
//
// Stashbin's windows run on the xcb platform, on X11 and inside a Wayland
// session alike (there through XWayland), whatever QT_QPA_PLATFORM asks for:
// the popup is an X11 window in both (see PopoverWindow), the hotkey is
// recognised by its X keycode (and grabbed on Qt's X connection where the
// desktop has no shortcut service), the active application's name is read
// from the X server, and where the compositor offers no data-control
// protocol (mutter) the clipboard is read and set through XWayland. Where it
// does (sway, KWin), the clipboard is read and set, and on wlroots
// compositors pastes typed, through Wayland connections of their own beside
// Qt's. Only "offscreen", for tests without a display, is kept as it is.
//
// Returns false, after printing one line on standard error, when there is no
// X display to connect to: DISPLAY unset, or naming a display that refuses or
// does not answer (a connection is opened and closed again to find out).
bool selectX11Platform();

// Whether Qt's own connection to the X display has broken (the server went
// away). Qt's X11 plugin warns once it sees this and then ends the process
// with exit(1). False on other platforms. Any thread.
bool qtDisplayConnectionBroken();

}  // namespace stashbin
