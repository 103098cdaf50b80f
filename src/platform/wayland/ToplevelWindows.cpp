#include "ToplevelWindows.h"

#include <algorithm>
#include <utility>

namespace stashbin {
namespace {

constexpr std::uint64_t kFirstId = std::uint64_t{1} << 32;

PasteTarget targetOf(const ToplevelWindows::Window& window) {
    PasteTarget target;
    target.window = window.id;
    target.windowClass = window.appId;
    target.keystroke = pasteKeystrokeFor(target.windowClass);
    return target;
}

}  // namespace

ToplevelWindows::ToplevelWindows(QStringList ownAppIds)
    : ownAppIds_(std::move(ownAppIds)), nextId_(kFirstId) {}

void ToplevelWindows::add(void* handle) {
    Window window;
    window.handle = handle;
    window.id = nextId_++;
    windows_.push_back(std::move(window));
}

void ToplevelWindows::remove(const void* handle) {
    std::erase_if(windows_, [handle](const Window& w) { return w.handle == handle; });
}

bool ToplevelWindows::setAppId(const void* handle, const QString& appId) {
    Window* window = find(handle);
    if (window == nullptr || window->appId == appId) {
        return false;
    }
    window->appId = appId;
    window->own = ownAppIds_.contains(appId, Qt::CaseInsensitive);
    return true;
}

bool ToplevelWindows::setActivated(const void* handle, bool activated, Clock::time_point now) {
    Window* window = find(handle);
    if (window == nullptr || window->activated == activated) {
        return false;
    }
    window->activated = activated;
    if (activated) {
        window->activatedAt = now;
    } else {
        window->deactivatedAt = now;
    }
    return true;
}

const ToplevelWindows::Window* ToplevelWindows::find(std::uint64_t id) const {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [id](const Window& w) { return w.id == id; });
    return it != windows_.end() ? &*it : nullptr;
}

ToplevelWindows::Window* ToplevelWindows::find(const void* handle) {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [handle](const Window& w) { return w.handle == handle; });
    return it != windows_.end() ? &*it : nullptr;
}

const ToplevelWindows::Window* ToplevelWindows::activated() const {
    const Window* found = nullptr;
    for (const Window& window : windows_) {
        if (window.activated && (found == nullptr || window.activatedAt > found->activatedAt)) {
            found = &window;
        }
    }
    return found;
}

std::optional<PasteTarget> ToplevelWindows::target() const {
    const Window* current = activated();
    if (current == nullptr) {
        return std::nullopt;
    }
    if (!current->own) {
        return targetOf(*current);
    }
    const Window* previous = nullptr;
    for (const Window& window : windows_) {
        if (!window.own && !window.activated && window.deactivatedAt &&
            (previous == nullptr || *window.deactivatedAt > *previous->deactivatedAt)) {
            previous = &window;
        }
    }
    if (previous != nullptr && *previous->deactivatedAt + kHandOver >= current->activatedAt) {
        return targetOf(*previous);
    }
    return std::nullopt;
}

std::optional<QString> ToplevelWindows::activatedAppId() const {
    const Window* current = activated();
    if (current == nullptr || current->appId.isEmpty()) {
        return std::nullopt;
    }
    return current->appId;
}

}  // namespace stashbin
