#pragma once

#include "FrontmostApp.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace stashbin {

// The application in front as a Wayland paster that follows the compositor's
// windows knows it: the app_id of the window the compositor names active,
// read through `activeAppId` at each call.
//
// Threads: as `activeAppId`, which the pasters make safe to call from any
// thread; it must outlive this object.
class ActiveToplevelApp final : public FrontmostApp {
public:
    explicit ActiveToplevelApp(std::function<std::optional<QString>()> activeAppId)
        : activeAppId_(std::move(activeAppId)) {}

    std::optional<QString> name() const override { return activeAppId_(); }

private:
    std::function<std::optional<QString>()> activeAppId_;
};

}  // namespace stashbin
