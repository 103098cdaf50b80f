#pragma once

namespace stashbin {

// Chooses Qt's platform plugin before the application object exists.
//
// Stashbin needs X11: the clipboard monitor, the active window's name and the
// global key grab all speak X11, and Wayland gives a background program none
// of them. So it runs on the xcb platform, also inside a Wayland session
// (through XWayland), whatever QT_QPA_PLATFORM asks for; only "offscreen",
// for tests without a display, is kept as it is.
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
