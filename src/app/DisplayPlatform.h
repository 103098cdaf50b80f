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

}  // namespace stashbin
