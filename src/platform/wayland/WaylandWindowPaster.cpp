#include "WaylandWindowPaster.h"

#include "PasteKeymap.h"
#include "WaylandConnection.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstring>

namespace stashbin {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kToplevelManagerVersion = 3;
// How long setting up may take before the compositor counts as not answering.
constexpr auto kSetUpWait = 2s;
// Our own window took the activation from the target at most this long after
// the target lost it.
constexpr auto kHandOver = 1s;
// Between the bare modifiers event that makes the virtual keyboard the
// seat's current one (and sends its keyboard map) and the keys.
constexpr auto kKeymapSettle = 150ms;
// How long the keys and the round trip after them may take beyond the
// patience.
constexpr auto kDeliveryWait = 1s;
// Window numbers start above every X window id.
constexpr std::uint64_t kFirstWindow = std::uint64_t{1} << 32;

constexpr std::uint32_t kKeyReleased = WL_KEYBOARD_KEY_STATE_RELEASED;
constexpr std::uint32_t kKeyPressed = WL_KEYBOARD_KEY_STATE_PRESSED;

// Key event times: milliseconds of the monotonic clock, as the compositor's
// own input devices use.
std::uint32_t nowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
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
    paster->thread_ = std::thread(&WaylandWindowPaster::run, paster.get());
    return paster;
}

WaylandWindowPaster::WaylandWindowPaster(QStringList ownAppIds, std::unique_ptr<PasteKeymap> keymap)
    : ownAppIds_(std::move(ownAppIds)), keymap_(std::move(keymap)), nextWindow_(kFirstWindow) {}

bool WaylandWindowPaster::setUp(const char* displayName, QString* error) {
    auto fail = [error](const QString& why) {
        *error = why;
        return false;
    };
    connection_ = WaylandConnection::open(
        displayName,
        [this](wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) { onGlobal(this, registry, name, interface, version); },
        error);
    if (!connection_) {
        return false;
    }
    display_ = connection_->display();
    std::unique_lock lock(mutex_);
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
    if (connection_->seat() == nullptr) {
        return fail(QStringLiteral("the compositor offers no seat"));
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager_,
                                                                        connection_->seat());
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap_->fd(),
                                   keymap_->size());
    // Also brings the toplevels there are now.
    if (!roundTrip(lock, deadline)) {
        return fail(broken_ ? QStringLiteral("the compositor refused a virtual keyboard")
                            : noAnswer);
    }
    return true;
}

WaylandWindowPaster::~WaylandWindowPaster() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    if (!connection_) {
        return;
    }
    if (typing_ && typing_->sync != nullptr) {
        wl_callback_destroy(typing_->sync);
    }
    for (const Toplevel& toplevel : toplevels_) {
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

std::optional<PasteTarget> WaylandWindowPaster::activeWindow() {
    const std::lock_guard lock(mutex_);
    if (broken_) {
        return std::nullopt;
    }
    const Toplevel* active = activated();
    if (active == nullptr) {
        return std::nullopt;
    }
    if (!active->own) {
        return targetOf(*active);
    }
    const Toplevel* previous = nullptr;
    for (const Toplevel& toplevel : toplevels_) {
        if (!toplevel.own && !toplevel.activated && toplevel.deactivatedAt &&
            (previous == nullptr || *toplevel.deactivatedAt > *previous->deactivatedAt)) {
            previous = &toplevel;
        }
    }
    if (previous != nullptr && *previous->deactivatedAt + kHandOver >= active->activatedAt) {
        return targetOf(*previous);
    }
    return std::nullopt;
}

PasteResult WaylandWindowPaster::pasteInto(const PasteTarget& target,
                                           std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    const auto typedBy = deadline + kDeliveryWait;
    const PasteResult gone{PasteResult::Outcome::TargetGone,
                           QStringLiteral("the window to paste into was closed")};
    const PasteResult broken{PasteResult::Outcome::Failed,
                             QStringLiteral("the connection to the Wayland compositor broke")};
    std::unique_lock lock(mutex_);
    for (;;) {
        // Until the compositor names the target activated again.
        for (;;) {
            if (broken_) {
                return broken;
            }
            const Toplevel* toplevel = find(target.window);
            if (toplevel == nullptr) {
                return gone;
            }
            if (toplevel->activated) {
                break;
            }
            if (Clock::now() >= deadline) {
                return {PasteResult::Outcome::FocusNotBack,
                        QStringLiteral("the window to paste into did not get the focus back "
                                       "within %1 ms")
                            .arg(patience.count())};
            }
            changed_.wait_until(lock, deadline);
        }
        // The connection's thread types; the lock is given up while waiting.
        typing_.emplace();
        typing_->window = target.window;
        typing_->key = target.keystroke.key;
        wake();
        while (!typing_->outcome && !broken_) {
            if (changed_.wait_until(lock, typedBy) == std::cv_status::timeout &&
                !typing_->outcome) {
                const QString key = pasteKeyName(target.keystroke.key);
                if (typing_->stage != Typing::Stage::Sent) {
                    typing_.reset();  // the keys never go
                    return {PasteResult::Outcome::Failed,
                            QStringLiteral("the compositor did not take the %1 keystroke in time")
                                .arg(key)};
                }
                // The keys are queued for the compositor, which types them
                // when it reads them.
                typing_->outcome = Typing::Outcome::Broken;  // its answer is dropped
                return {PasteResult::Outcome::SentUnconfirmed,
                        QStringLiteral("the compositor did not confirm the %1 keystroke in time; "
                                       "it may still arrive")
                            .arg(key)};
            }
        }
        const std::optional<Typing::Outcome> outcome = typing_->outcome;
        if (typing_->sync == nullptr) {
            typing_.reset();
        }
        if (!outcome || *outcome == Typing::Outcome::Broken) {
            return broken;
        }
        switch (*outcome) {
            case Typing::Outcome::Typed:
                return {PasteResult::Outcome::Sent, {}};
            case Typing::Outcome::TargetGone:
                return gone;
            case Typing::Outcome::FocusMoved:
            case Typing::Outcome::Broken:
                break;
        }
        // The activation moved on before the keys went: wait for it again.
    }
}

bool WaylandWindowPaster::pump(std::unique_lock<std::mutex>& lock,
                               std::chrono::milliseconds timeout) {
    std::vector<pollfd> none;
    if (!connection_->poll(none, timeout, &lock)) {
        markBroken();
        return false;
    }
    return true;
}

bool WaylandWindowPaster::roundTrip(std::unique_lock<std::mutex>& lock,
                                    Clock::time_point deadline) {
    const bool answered = connection_->roundTrip(deadline, &lock);
    if (connection_->broken()) {
        markBroken();
    }
    return answered && !broken_;
}

void WaylandWindowPaster::run() {
    std::unique_lock lock(mutex_);
    std::chrono::milliseconds timeout{-1};
    while (!stopping_ && !broken_) {
        if (!pump(lock, timeout)) {
            break;
        }
        timeout = advanceTyping();
    }
    if (typing_ && !typing_->outcome) {
        typing_->outcome = Typing::Outcome::Broken;
    }
    changed_.notify_all();
}

std::chrono::milliseconds WaylandWindowPaster::advanceTyping() {
    if (!typing_ || typing_->outcome) {
        return std::chrono::milliseconds{-1};
    }
    auto finish = [this](Typing::Outcome outcome) {
        typing_->outcome = outcome;
        changed_.notify_all();
        return std::chrono::milliseconds{-1};
    };
    const Toplevel* toplevel = find(typing_->window);
    switch (typing_->stage) {
        case Typing::Stage::Asked:
            if (toplevel == nullptr) {
                return finish(Typing::Outcome::TargetGone);
            }
            if (!toplevel->activated) {
                return finish(Typing::Outcome::FocusMoved);
            }
            // Our keyboard becomes the seat's current one: the focused
            // client gets its keyboard map now, and the keys a moment later.
            zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
            typing_->stage = Typing::Stage::Settling;
            typing_->keysAt = Clock::now() + kKeymapSettle;
            return kKeymapSettle;
        case Typing::Stage::Settling: {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(typing_->keysAt - Clock::now());
            if (left > 0ms) {
                return left;
            }
            if (toplevel == nullptr) {
                return finish(Typing::Outcome::TargetGone);
            }
            if (!toplevel->activated) {
                return finish(Typing::Outcome::FocusMoved);
            }
            sendKeys(typing_->key);
            static const wl_callback_listener listener{&WaylandWindowPaster::onSyncDone};
            typing_->sync = wl_display_sync(display_);
            wl_callback_add_listener(typing_->sync, &listener, this);
            typing_->stage = Typing::Stage::Sent;
            return std::chrono::milliseconds{-1};
        }
        case Typing::Stage::Sent:
            break;
    }
    return std::chrono::milliseconds{-1};
}

void WaylandWindowPaster::sendKeys(PasteKey key) {
    const std::vector<PasteKeymap::Key> keys = keymap_->keysOf(key);
    const std::uint32_t time = nowMs();
    for (const PasteKeymap::Key& down : keys) {
        zwp_virtual_keyboard_v1_key(keyboard_, time, down.code, kKeyPressed);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, down.modifiers, 0, 0, 0);
    }
    for (std::size_t i = keys.size(); i-- > 0;) {
        zwp_virtual_keyboard_v1_key(keyboard_, time, keys[i].code, kKeyReleased);
        zwp_virtual_keyboard_v1_modifiers(keyboard_, i > 0 ? keys[i - 1].modifiers : 0, 0, 0, 0);
    }
}

void WaylandWindowPaster::wake() {
    connection_->wake();
}

WaylandWindowPaster::Toplevel* WaylandWindowPaster::find(std::uint64_t window) {
    const auto it = std::find_if(toplevels_.begin(), toplevels_.end(),
                                 [window](const Toplevel& t) { return t.window == window; });
    return it != toplevels_.end() ? &*it : nullptr;
}

WaylandWindowPaster::Toplevel* WaylandWindowPaster::find(
    const zwlr_foreign_toplevel_handle_v1* handle) {
    const auto it = std::find_if(toplevels_.begin(), toplevels_.end(),
                                 [handle](const Toplevel& t) { return t.handle == handle; });
    return it != toplevels_.end() ? &*it : nullptr;
}

std::optional<QString> WaylandWindowPaster::activatedAppId() const {
    const std::lock_guard lock(mutex_);
    const Toplevel* active = broken_ ? nullptr : activated();
    if (active == nullptr || active->appId.isEmpty()) {
        return std::nullopt;
    }
    return active->appId;
}

const WaylandWindowPaster::Toplevel* WaylandWindowPaster::activated() const {
    const Toplevel* active = nullptr;
    for (const Toplevel& toplevel : toplevels_) {
        if (toplevel.activated &&
            (active == nullptr || toplevel.activatedAt > active->activatedAt)) {
            active = &toplevel;
        }
    }
    return active;
}

PasteTarget WaylandWindowPaster::targetOf(const Toplevel& toplevel) const {
    PasteTarget target;
    target.window = toplevel.window;
    target.windowClass = toplevel.appId;
    target.keystroke = pasteKeystrokeFor(target.windowClass);
    return target;
}

void WaylandWindowPaster::markBroken() {
    broken_ = true;
    changed_.notify_all();
}

void WaylandWindowPaster::onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                                   const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandWindowPaster*>(data);
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        if (self->toplevelManager_ == nullptr) {
            static const zwlr_foreign_toplevel_manager_v1_listener listener{
                &WaylandWindowPaster::onToplevel, &WaylandWindowPaster::onManagerFinished};
            self->toplevelManager_ = static_cast<zwlr_foreign_toplevel_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface,
                                 std::min(version, kToplevelManagerVersion)));
            zwlr_foreign_toplevel_manager_v1_add_listener(self->toplevelManager_, &listener, self);
        }
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        if (self->keyboardManager_ == nullptr) {
            self->keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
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
    Toplevel toplevel;
    toplevel.handle = handle;
    toplevel.window = self->nextWindow_++;
    self->toplevels_.push_back(std::move(toplevel));
}

void WaylandWindowPaster::onManagerFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    // No toplevel is announced any more: the target cannot be followed.
    static_cast<WaylandWindowPaster*>(data)->markBroken();
}

void WaylandWindowPaster::onTitle(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}

void WaylandWindowPaster::onAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                                  const char* appId) {
    if (Toplevel* toplevel = static_cast<WaylandWindowPaster*>(data)->find(handle)) {
        toplevel->pendingAppId = QString::fromUtf8(appId);
    }
}

void WaylandWindowPaster::onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void WaylandWindowPaster::onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void WaylandWindowPaster::onState(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                                  wl_array* state) {
    auto* self = static_cast<WaylandWindowPaster*>(data);
    bool activated = false;
    const auto* values = static_cast<const std::uint32_t*>(state->data);
    for (std::size_t i = 0; i < state->size / sizeof(std::uint32_t); ++i) {
        activated = activated || values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    }
    if (Toplevel* toplevel = self->find(handle)) {
        toplevel->pendingActivated = activated;
    }
}

void WaylandWindowPaster::onDone(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandWindowPaster*>(data);
    Toplevel* toplevel = self->find(handle);
    if (toplevel == nullptr) {
        return;
    }
    toplevel->appId = toplevel->pendingAppId;
    toplevel->own = self->ownAppIds_.contains(toplevel->appId, Qt::CaseInsensitive);
    if (toplevel->pendingActivated != toplevel->activated) {
        toplevel->activated = toplevel->pendingActivated;
        if (toplevel->activated) {
            toplevel->activatedAt = Clock::now();
        } else {
            toplevel->deactivatedAt = Clock::now();
        }
    }
    self->changed_.notify_all();
}

void WaylandWindowPaster::onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandWindowPaster*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    std::erase_if(self->toplevels_, [handle](const Toplevel& t) { return t.handle == handle; });
    self->changed_.notify_all();
}

void WaylandWindowPaster::onParent(void*, zwlr_foreign_toplevel_handle_v1*,
                                   zwlr_foreign_toplevel_handle_v1*) {}

void WaylandWindowPaster::onSyncDone(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<WaylandWindowPaster*>(data);
    wl_callback_destroy(callback);
    if (self->typing_ && self->typing_->sync == callback) {
        self->typing_->sync = nullptr;
        if (!self->typing_->outcome) {
            self->typing_->outcome = Typing::Outcome::Typed;
        }
        self->changed_.notify_all();
    }
}

}  // namespace stashbin
