#pragma once

#include "WindowPaster.h"

#include <mutex>
#include <vector>

namespace stashbin::testing {

// A WindowPaster for unit tests: names a fixed active window (or, without
// one, gives `whyNone` as the reason, when set) and records the targets it
// was asked to paste into, answering each with a fixed result.
// Threads: any (the runner calls it on its own thread, the test reads it on
// the GUI thread).
class RecordingWindowPaster final : public WindowPaster {
public:
    explicit RecordingWindowPaster(std::optional<PasteTarget> active,
                                   PasteResult result = {PasteResult::Outcome::Sent, {}},
                                   QString whyNone = {})
        : active_(std::move(active)), result_(std::move(result)), whyNone_(std::move(whyNone)) {}

    std::optional<PasteTarget> activeWindow() override {
        const std::lock_guard lock(mutex_);
        ++lookUps_;
        return active_;
    }

    QString whyNoActiveWindow() const override {
        return whyNone_.isEmpty() ? WindowPaster::whyNoActiveWindow() : whyNone_;
    }

    PasteResult pasteInto(const PasteTarget& target, std::chrono::milliseconds) override {
        const std::lock_guard lock(mutex_);
        pasted_.push_back(target);
        return result_;
    }

    std::vector<PasteTarget> pasted() const {
        const std::lock_guard lock(mutex_);
        return pasted_;
    }
    int lookUps() const {
        const std::lock_guard lock(mutex_);
        return lookUps_;
    }

private:
    mutable std::mutex mutex_;
    const std::optional<PasteTarget> active_;
    const PasteResult result_;
    const QString whyNone_;
    std::vector<PasteTarget> pasted_;
    int lookUps_ = 0;
};

}  // namespace stashbin::testing
