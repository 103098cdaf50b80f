#pragma once

#include <QString>

#include <xcb/xcb.h>

#include <optional>

namespace stashbin {

// The class part of a window's WM_CLASS ("XTerm", "firefox"), read from the
// X server: "instance\0class\0", a STRING read as Latin-1 as ICCCM has it,
// UTF8_STRING as UTF-8. The value is cut within its own bounds, so a class
// without its final NUL, or a value of any length a client sets, is read
// safely (xcb-icccm's parser runs strlen() past such a value's end). At most
// 4 KiB are asked for.
//
// Absent when the window has no WM_CLASS, an empty class, or is gone; the
// request's error is taken here and never reaches anyone else.
//
// Threads: the thread that uses `connection` (one round trip; it waits on the
// X server, never on another client).
std::optional<QString> readWindowClass(xcb_connection_t* connection, xcb_window_t window);

}  // namespace stashbin
