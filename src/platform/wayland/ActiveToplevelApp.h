#pragma once

#include "FrontmostApp.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace stashbin {

// The frontmost application as a Wayland compositor names it to a client
// that follows its toplevel windows: the app_id of the activated one, which
// `activatedAppId` reads from whatever follows them (a paster's window
// list). Native Wayland windows and XWayland windows alike.
//
// Threads: as `activatedAppId`, which the owner makes safe to call from the
// capture thread; whatever it reads outlives this object.
class ActiveToplevelApp final : public FrontmostApp {
public:
    explicit ActiveToplevelApp(std::function<std::optional<QString>()> activatedAppId)
        : activatedAppId_(std::move(activatedAppId)) {}

    std::optional<QString> name() const override { return activatedAppId_(); }

private:
    std::function<std::optional<QString>()> activatedAppId_;
};

}  // namespace stashbin
