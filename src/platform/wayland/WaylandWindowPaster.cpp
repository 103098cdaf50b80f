#include "WaylandWindowPaster.h"

#include "PasteKeymap.h"
#include "WaylandConnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <time.h>

#include <algorithm>
#include <cstring>

namespace stashbin {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kToplevelManagerVersion = 3;
// How long setting up may take before the compositor counts as not answering.
constexpr auto kSetUpWait = 2s;

constexpr std::uint32_t kKeyReleased = WL_KEYBOARD_KEY_STATE_RELEASED;
constexpr std::uint32_t kKeyPressed = WL_KEYBOARD_KEY_STATE_PRESSED;

// Key event times: milliseconds of the monotonic clock, as the compositor's
// own input devices use.
std::uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before multiplying, then cut to the 32 bits the protocol carries: 5 s and
    // 250000000 ns give 5250. The value wraps about every 49.7 days of uptime.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}

}  // namespace

std::unique_ptr<WaylandWindowPaster> WaylandWindowPaster::create(const char* displayName,
                                                                 QStringList ownAppIds,
                                                                 QString* error) {
    std::unique_ptr<PasteKeymap> keymap = PasteKeymap::create(error);
    if (!keymap) {
        return nullptr;
    }
    std::unique_ptr<WaylandWindowPaster> paster(
        new WaylandWindowPaster(std::move(ownAppIds), std::move(keymap)));
    if (!paster->setUp(displayName, error)) {
        return nullptr;
    }
    paster->start();
    return paster;
}

WaylandWindowPaster::WaylandWindowPaster(QStringList ownAppIds, std::unique_ptr<PasteKeymap> keymap)
    : ToplevelPaster(std::move(ownAppIds), QStringLiteral("the compositor")),
      keymap_(std::move(keymap)) {}

bool WaylandWindowPaster::setUp(const char* displayName, QString* error) {
    auto fail = [error](const QString& why) {
        *error = why;
        return false;
    };
    if (!connect(displayName, error)) {
        return false;
    }
    std::unique_lock lock = lockState();
    const auto deadline = Clock::now() + kSetUpWait;
    const QString noAnswer = QStringLiteral("the compositor did not answer");
    if (!roundTrip(lock, deadline)) {
        return fail(noAnswer);
    }
    if (toplevelManager_ == nullptr) {
        return fail(
            QStringLiteral("the compositor does not tell which window is active "
                           "(no zwlr_foreign_toplevel_manager_v1)"));
    }
    if (keyboardManager_ == nullptr) {
        return fail(QStringLiteral(
            "the compositor lets no program type (no zwp_virtual_keyboard_manager_v1)"));
    }
    if (connection().seat() == nullptr) {
        return fail(QStringLiteral("the compositor offers no seat"));
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager_,
                                                                        connection().seat());
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap_->fd(),
                                   keymap_->size());
    // Also brings the toplevels there are now.
    if (!roundTrip(lock, deadline)) {
        return fail(broken() ? QStringLiteral("the compositor refused a virtual keyboard")
                             : noAnswer);
    }
    return true;
}

WaylandWindowPaster::~WaylandWindowPaster() {
    stop();
    for (const Pending& toplevel : pending_) {
        zwlr_foreign_toplevel_handle_v1_destroy(toplevel.handle);
    }
    if (keyboard_ != nullptr) {
        zwp_virtual_keyboard_v1_destroy(keyboard_);
    }
    if (keyboardManager_ != nullptr) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboardManager_));
    }
    if (toplevelManager_ != nullptr) {
        zwlr_foreign_toplevel_manager_v1_stop(toplevelManager_);
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(toplevelManager_));
    }
}

void WaylandWindowPaster::prepareKeys() {
    // Our keyboard becomes the seat's current one: the focused client gets
    // its keyboard map now, and the keys a moment later.
    zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
}

void WaylandWindowPaster::sendKeys(PasteKey key) {
    const std::vector<PasteKeymap::Key> keys = keymap_->keysOf(key);
    const std::uint32_t time = nowMs();
    // The modifier state is not left to follow from the keys: each one carries the state that
    // holds once it is down. For two keys with states A and B, the presses set A, then B.
    for (const PasteKeymap::Key& down : keys) {
        zwp_virtual_keyboard_v1_key(keyboard_, time, down.code, kKeyPressed);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, down.modifiers, 0, 0, 0);
    }
    // Releases run backwards and restore the state of the key before: for states A and B they set
    // A, then 0, so no modifier stays held. Testing before decrementing lets the unsigned index
    // stop at 0, and an empty list sends nothing.
    for (std::size_t i = keys.size(); i-- > 0;) {
        zwp_virtual_keyboard_v1_key(keyboard_, time, keys[i].code, kKeyReleased);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, i > 0 ? keys[i - 1].modifiers : 0, 0, 0, 0);
    }
}

WaylandWindowPaster::Pending* WaylandWindowPaster::pending(
    const zwlr_foreign_toplevel_handle_v1* handle) {
    const auto it = std::find_if(pending_.begin(), pending_.end(),
                                 [handle](const Pending& p) { return p.handle == handle; });
    return it != pending_.end() ? &*it : nullptr;
}

void WaylandWindowPaster::onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                                   std::uint32_t version) {
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        if (toplevelManager_ == nullptr) {
            static const zwlr_foreign_toplevel_manager_v1_listener listener{
                &WaylandWindowPaster::onToplevel, &WaylandWindowPaster::onManagerFinished};
            toplevelManager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                                 std::min(version, kToplevelManagerVersion)));
            zwlr_foreign_toplevel_manager_v1_add_listener(toplevelManager_, &listener, this);
        }
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        if (keyboardManager_ == nullptr) {
            keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        }
    }
}

void WaylandWindowPaster::onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                                     zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandWindowPaster*>(data);
    static const zwlr_foreign_toplevel_handle_v1_listener listener{
        &WaylandWindowPaster::onTitle,       &WaylandWindowPaster::onAppId,
        &WaylandWindowPaster::onOutputEnter, &WaylandWindowPaster::onOutputLeave,
        &WaylandWindowPaster::onState,       &WaylandWindowPaster::onDone,
        &WaylandWindowPaster::onClosed,      &WaylandWindowPaster::onParent};
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, self);
    self->pending_.push_back(Pending{handle, {}, false});
    self->windows().add(handle);
}

void WaylandWindowPaster::onManagerFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    // No toplevel is announced any more: the target cannot be followed.
    static_cast<WaylandWindowPaster*>(data)->markBroken();
}

void WaylandWindowPaster::onTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}

void WaylandWindowPaster::onAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                                  const char* appId) {
    if (Pending* toplevel = static_cast<WaylandWindowPaster*>(data)->pending(handle)) {
        toplevel->appId = QString::fromUtf8(appId);
    }
}

void WaylandWindowPaster::onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void WaylandWindowPaster::onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void WaylandWindowPaster::onState(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                                  wl_array* state) {
    bool activated = false;
    const auto* values = static_cast<const std::uint32_t*>(state->data);
    for (std::size_t i = 0; i < state->size / sizeof(std::uint32_t); ++i) {
        activated = activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    if (Pending* toplevel = static_cast<WaylandWindowPaster*>(data)->pending(handle)) {
        toplevel->activated = activated;
    }
}

void WaylandWindowPaster::onDone(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandWindowPaster*>(data);
    const Pending* toplevel = self->pending(handle);
    if (toplevel == nullptr) {
        return;
    }
    // Both, whatever the first one did.
    const bool renamed = self->windows().setAppId(handle, toplevel->appId);
    if (self->windows().setActivated(handle, toplevel->activated) || renamed) {
        self->windowsChanged();
    }
}

void WaylandWindowPaster::onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandWindowPaster*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    std::erase_if(self->pending_, [handle](const Pending& p) { return p.handle == handle; });
    self->windows().remove(handle);
    self->windowsChanged();
}

void WaylandWindowPaster::onParent(void*, zwlr_foreign_toplevel_handle_v1*,
                                   zwlr_foreign_toplevel_handle_v1*) {}

}  // namespace stashbin
