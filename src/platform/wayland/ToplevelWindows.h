#pragma once

#include "WindowPaster.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace stashbin {

// A compositor's toplevel windows as a paster follows them: each one's
// app_id, whether the compositor names it activated and since when; and the
// window a paste goes to.
//
// Windows are known by the protocol's handle (an opaque pointer the protocol
// side keeps) and, to the paster's callers, by a number of this list's own,
// from 2^32 up, so that it is never taken for an X window id.
//
// Threads: none of its own; the owner guards it (the pasters keep it under
// their lock).
class ToplevelWindows {
public:
    using Clock = std::chrono::steady_clock;

    // Our own window took the activation from the target at most this long
    // after the target lost it.
    static constexpr std::chrono::seconds kHandOver{1};

    struct Window {
        void* handle = nullptr;
        std::uint64_t id = 0;
        QString appId;
        bool activated = false;
        bool own = false;  // its app_id is one of ours
        Clock::time_point activatedAt;
        std::optional<Clock::time_point> deactivatedAt;
    };

    // Windows whose app_id is one of `ownAppIds` (in any case: KWin gives an
    // XWayland window its class, 5.27 in lower case) are ours.
    explicit ToplevelWindows(QStringList ownAppIds);

    // A new window, not activated, without an app_id.
    void add(void* handle);
    void remove(const void* handle);
    // Each false, changing nothing, for a handle that is not in the list or a
    // value it has already.
    bool setAppId(const void* handle, const QString& appId);
    bool setActivated(const void* handle, bool activated, Clock::time_point now = Clock::now());

    const Window* find(std::uint64_t id) const;
    const std::vector<Window>& all() const { return windows_; }

    // Where a paste goes: the activated window (the one activated last, should
    // the compositor name several). When that is one of ours (the popup, which
    // the compositor activates as it opens), the other window that lost the
    // activation last, at most kHandOver before ours got it. None when there
    // is no such window.
    std::optional<PasteTarget> target() const;
    // The app_id of the activated window, ours included; none when no window
    // is activated or it has no app_id yet.
    std::optional<QString> activatedAppId() const;

private:
    Window* find(const void* handle);
    const Window* activated() const;

    const QStringList ownAppIds_;
    std::vector<Window> windows_;
    std::uint64_t nextId_;
};

}  // namespace stashbin
