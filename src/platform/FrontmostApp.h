#pragma once

#include <QString>

#include <optional>

namespace stashbin {

// The name of the application whose window is active, as a user would
// recognise it (on X11: the class part of WM_CLASS, e.g. "XTerm", else the
// process name). Absent when there is no active window or it has no name; a
// window that vanished while being asked about is absent too, never an error.
//
// Threads: implementations say; the application asks from its capture thread.
class FrontmostApp {
public:
    virtual ~FrontmostApp() = default;
    virtual std::optional<QString> name() const = 0;
};

}  // namespace stashbin
