#include "KWinWindowPaster.h"

#include "WaylandConnection.h"

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

#include <wayland-client.h>

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace stashbin {
namespace {

using namespace std::chrono_literals;

// The window management version whose events this paster handles all of.
constexpr std::uint32_t kManagementVersion = 16;
// keyboard_key came with version 4.
constexpr std::uint32_t kFakeInputVersion = 4;
constexpr std::uint32_t kPlasmaWindowDestroySince = 4;
// How long setting up may take before KWin counts as not answering.
constexpr auto kSetUpWait = 2s;
// Our own window took the activation from the target at most this long after
// the target lost it.
constexpr auto kHandOver = 1s;
// Between the target's activation and the keys, so the program has taken the
// keyboard focus it was just given (Konsole on Qt 5 missed about every other
// paste typed right after its window was activated again).
constexpr auto kFocusSettle = 150ms;
// How long the keys and the round trip after them may take beyond the
// patience.
constexpr auto kDeliveryWait = 1s;
// Window numbers start above every X window id.
constexpr std::uint64_t kFirstWindow = std::uint64_t{1} << 32;

// Released before the keystroke: a modifier the user still holds would join
// it, as KWin keeps one modifier state for every keyboard.
constexpr std::uint32_t kHeldModifiers[] = {KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTALT,
                                            KEY_RIGHTALT};

constexpr std::uint32_t kKeyReleased = WL_KEYBOARD_KEY_STATE_RELEASED;
constexpr std::uint32_t kKeyPressed = WL_KEYBOARD_KEY_STATE_PRESSED;

template <typename... Args>
void ignore(void*, Args...) {}

}  // namespace

std::unique_ptr<KWinWindowPaster> KWinWindowPaster::create(const char* displayName,
                                                           QStringList ownAppIds, QString* error) {
    std::unique_ptr<KWinWindowPaster> paster(new KWinWindowPaster(std::move(ownAppIds)));
    if (!paster->setUp(displayName, error)) {
        return nullptr;
    }
    paster->thread_ = std::thread(&KWinWindowPaster::run, paster.get());
    return paster;
}

KWinWindowPaster::KWinWindowPaster(QStringList ownAppIds)
    : ownAppIds_(std::move(ownAppIds)), nextWindow_(kFirstWindow) {}

bool KWinWindowPaster::setUp(const char* displayName, QString* error) {
    error->clear();
    QString ignored;
    connection_ = WaylandConnection::open(
        displayName,
        [this](wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) { onGlobal(this, registry, name, interface, version); },
        &ignored);
    if (!connection_) {
        return false;
    }
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + kSetUpWait;
    if (!roundTrip(lock, deadline) || !kwin_) {
        return false;  // not KWin, or not answering as it
    }
    QStringList missing;
    if (management_ == nullptr) {
        missing << QStringLiteral("org_kde_plasma_window_management");
    }
    if (fakeInput_ == nullptr) {
        missing << QStringLiteral("org_kde_kwin_fake_input");
    }
    if (!missing.isEmpty()) {
        *error = QStringLiteral(
                     "KWin lets Stashbin type into other windows only when Stashbin is installed "
                     "with its desktop entry (it offers no %1 to this program)")
                     .arg(missing.join(QStringLiteral(" nor ")));
        return false;
    }
    // KWin grants it at once; the reason is for a compositor that asks.
    org_kde_kwin_fake_input_authenticate(
        fakeInput_, "Stashbin",
        "types the paste keystroke into the window a clipboard entry was chosen for");
    // Brings the seat's capabilities, the windows there are now and their
    // states.
    const QString noAnswer = QStringLiteral("KWin did not answer");
    if (!roundTrip(lock, deadline)) {
        *error = broken_ ? QStringLiteral("KWin closed the connection") : noAnswer;
        return false;
    }
    if (connection_->seat() != nullptr &&
        (connection_->seatCapabilities() & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
        static const wl_keyboard_listener listener{
            &KWinWindowPaster::onKeymap,
            &ignore<wl_keyboard*, std::uint32_t, wl_surface*, wl_array*>,
            &ignore<wl_keyboard*, std::uint32_t, wl_surface*>,
            &ignore<wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>,
            &ignore<wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t>,
            &ignore<wl_keyboard*, std::int32_t, std::int32_t>};
        keyboard_ = wl_seat_get_keyboard(connection_->seat());
        wl_keyboard_add_listener(keyboard_, &listener, this);
        // Brings the keyboard map.
        if (!roundTrip(lock, deadline)) {
            *error = broken_ ? QStringLiteral("KWin closed the connection") : noAnswer;
            return false;
        }
    }
    return true;
}

KWinWindowPaster::~KWinWindowPaster() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        connection_->wake();
        thread_.join();
    }
    if (!connection_) {
        return;
    }
    if (typing_ && typing_->sync != nullptr) {
        wl_callback_destroy(typing_->sync);
    }
    for (const Window& window : windows_) {
        if (managementVersion_ >= kPlasmaWindowDestroySince) {
            org_kde_plasma_window_destroy(window.handle);
        } else {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window.handle));
        }
    }
    if (keyboard_ != nullptr) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(keyboard_));
    }
    // Neither has a destructor request in every version KWin speaks.
    if (fakeInput_ != nullptr) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fakeInput_));
    }
    if (management_ != nullptr) {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(management_));
    }
}

const KWinWindowPaster::Window* KWinWindowPaster::active() const {
    const Window* found = nullptr;
    for (const Window& window : windows_) {
        if (window.active && (found == nullptr || window.activatedAt > found->activatedAt)) {
            found = &window;
        }
    }
    return found;
}

std::optional<PasteTarget> KWinWindowPaster::activeWindow() {
    const std::lock_guard lock(mutex_);
    if (broken_) {
        return std::nullopt;
    }
    const Window* current = active();
    if (current == nullptr) {
        return std::nullopt;
    }
    if (!current->own) {
        return targetOf(*current);
    }
    const Window* previous = nullptr;
    for (const Window& window : windows_) {
        if (!window.own && !window.active && window.deactivatedAt &&
            (previous == nullptr || *window.deactivatedAt > *previous->deactivatedAt)) {
            previous = &window;
        }
    }
    if (previous != nullptr && *previous->deactivatedAt + kHandOver >= current->activatedAt) {
        return targetOf(*previous);
    }
    return std::nullopt;
}

std::optional<QString> KWinWindowPaster::activatedAppId() const {
    const std::lock_guard lock(mutex_);
    const Window* current = broken_ ? nullptr : active();
    if (current == nullptr || current->appId.isEmpty()) {
        return std::nullopt;
    }
    return current->appId;
}

PasteResult KWinWindowPaster::pasteInto(const PasteTarget& target,
                                        std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    const auto typedBy = deadline + kDeliveryWait;
    const PasteResult gone{PasteResult::Outcome::TargetGone,
                           QStringLiteral("the window to paste into was closed")};
    const PasteResult broken{PasteResult::Outcome::Failed,
                             QStringLiteral("the connection to KWin broke")};
    std::unique_lock lock(mutex_);
    for (;;) {
        // Until KWin names the target active again.
        for (;;) {
            if (broken_) {
                return broken;
            }
            const Window* window = find(target.window);
            if (window == nullptr) {
                return gone;
            }
            if (window->active) {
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
        connection_->wake();
        while (!typing_->outcome && !broken_) {
            if (changed_.wait_until(lock, typedBy) == std::cv_status::timeout &&
                !typing_->outcome) {
                const QString key = pasteKeyName(target.keystroke.key);
                if (typing_->sync == nullptr) {
                    typing_.reset();  // the keys never go
                    return {PasteResult::Outcome::Failed,
                            QStringLiteral("KWin did not take the %1 keystroke in time").arg(key)};
                }
                // The keys are queued for KWin, which types them when it
                // reads them.
                typing_->outcome = Typing::Outcome::Broken;  // its answer is dropped
                return {PasteResult::Outcome::SentUnconfirmed,
                        QStringLiteral("KWin did not confirm the %1 keystroke in time; "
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

bool KWinWindowPaster::roundTrip(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    const bool answered = connection_->roundTrip(deadline, &lock);
    if (connection_->broken()) {
        markBroken();
    }
    return answered && !broken_;
}

void KWinWindowPaster::run() {
    std::unique_lock lock(mutex_);
    std::vector<pollfd> none;
    std::chrono::milliseconds timeout{-1};
    while (!stopping_ && !broken_) {
        if (!connection_->poll(none, timeout, &lock)) {
            markBroken();
            break;
        }
        timeout = advanceTyping();
    }
    if (typing_ && !typing_->outcome) {
        typing_->outcome = Typing::Outcome::Broken;
    }
    changed_.notify_all();
}

std::chrono::milliseconds KWinWindowPaster::advanceTyping() {
    constexpr std::chrono::milliseconds kNoWait{-1};
    if (!typing_ || typing_->outcome || typing_->sync != nullptr) {
        return kNoWait;
    }
    const Window* window = find(typing_->window);
    if (window == nullptr || !window->active) {
        typing_->outcome =
            window == nullptr ? Typing::Outcome::TargetGone : Typing::Outcome::FocusMoved;
        changed_.notify_all();
        return kNoWait;
    }
    if (!typing_->keysAt) {
        typing_->keysAt = Clock::now() + kFocusSettle;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*typing_->keysAt - Clock::now());
    if (left > 0ms) {
        return left;
    }
    sendKeys(typing_->key);
    static const wl_callback_listener listener{&KWinWindowPaster::onSyncDone};
    typing_->sync = wl_display_sync(connection_->display());
    wl_callback_add_listener(typing_->sync, &listener, this);
    return kNoWait;
}

void KWinWindowPaster::sendKeys(PasteKey key) {
    for (const std::uint32_t modifier : kHeldModifiers) {
        org_kde_kwin_fake_input_keyboard_key(fakeInput_, modifier, kKeyReleased);
    }
    const std::vector<std::uint32_t> keys = keys_.keysOf(key);
    for (const std::uint32_t code : keys) {
        org_kde_kwin_fake_input_keyboard_key(fakeInput_, code, kKeyPressed);
    }
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        org_kde_kwin_fake_input_keyboard_key(fakeInput_, *it, kKeyReleased);
    }
}

KWinWindowPaster::Window* KWinWindowPaster::find(std::uint64_t window) {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [window](const Window& w) { return w.window == window; });
    return it != windows_.end() ? &*it : nullptr;
}

KWinWindowPaster::Window* KWinWindowPaster::find(const org_kde_plasma_window* handle) {
    const auto it = std::find_if(windows_.begin(), windows_.end(),
                                 [handle](const Window& w) { return w.handle == handle; });
    return it != windows_.end() ? &*it : nullptr;
}

PasteTarget KWinWindowPaster::targetOf(const Window& window) const {
    PasteTarget target;
    target.window = window.window;
    target.windowClass = window.appId;
    target.keystroke = pasteKeystrokeFor(target.windowClass);
    return target;
}

void KWinWindowPaster::addWindow(org_kde_plasma_window* handle) {
    // Newer descriptions add events a window of the version bound never
    // gets: they stay null.
    static const org_kde_plasma_window_listener listener = [] {
        org_kde_plasma_window_listener l{};
        l.title_changed = &ignore<org_kde_plasma_window*, const char*>;
        l.app_id_changed = &KWinWindowPaster::onAppId;
        l.state_changed = &KWinWindowPaster::onState;
        l.virtual_desktop_changed = &ignore<org_kde_plasma_window*, std::int32_t>;
        l.themed_icon_name_changed = &ignore<org_kde_plasma_window*, const char*>;
        l.unmapped = &KWinWindowPaster::onUnmapped;
        l.initial_state = &ignore<org_kde_plasma_window*>;
        l.parent_window = &ignore<org_kde_plasma_window*, org_kde_plasma_window*>;
        l.geometry = &ignore<org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t,
                             std::uint32_t>;
        l.icon_changed = &ignore<org_kde_plasma_window*>;
        l.pid_changed = &ignore<org_kde_plasma_window*, std::uint32_t>;
        l.virtual_desktop_entered = &ignore<org_kde_plasma_window*, const char*>;
        l.virtual_desktop_left = &ignore<org_kde_plasma_window*, const char*>;
        l.application_menu = &ignore<org_kde_plasma_window*, const char*, const char*>;
        l.activity_entered = &ignore<org_kde_plasma_window*, const char*>;
        l.activity_left = &ignore<org_kde_plasma_window*, const char*>;
        l.resource_name_changed = &ignore<org_kde_plasma_window*, const char*>;
        return l;
    }();
    org_kde_plasma_window_add_listener(handle, &listener, this);
    Window window;
    window.handle = handle;
    window.window = nextWindow_++;
    windows_.push_back(std::move(window));
}

void KWinWindowPaster::markBroken() {
    broken_ = true;
    changed_.notify_all();
}

void KWinWindowPaster::onGlobal(void* data, wl_registry* registry, std::uint32_t name,
                                const char* interface, std::uint32_t version) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    const std::string_view announced(interface);
    // Offered to every client of KWin, whatever it grants, and by no other
    // compositor (wlroots ones offer KDE's server decoration protocol too).
    if (announced == "org_kde_plasma_shell") {
        self->kwin_ = true;
    } else if (announced == org_kde_plasma_window_management_interface.name) {
        if (self->management_ == nullptr) {
            static const org_kde_plasma_window_management_listener listener = [] {
                org_kde_plasma_window_management_listener l{};
                l.show_desktop_changed = &ignore<org_kde_plasma_window_management*, std::uint32_t>;
                l.window = &KWinWindowPaster::onWindow;
                l.stacking_order_changed = &ignore<org_kde_plasma_window_management*, wl_array*>;
                l.stacking_order_uuid_changed =
                    &ignore<org_kde_plasma_window_management*, const char*>;
                l.window_with_uuid = &KWinWindowPaster::onWindowWithUuid;
                return l;
            }();
            self->managementVersion_ = std::min(version, kManagementVersion);
            self->management_ = static_cast<org_kde_plasma_window_management*>(
                wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface,
                                 self->managementVersion_));
            org_kde_plasma_window_management_add_listener(self->management_, &listener, self);
        }
    } else if (announced == org_kde_kwin_fake_input_interface.name) {
        if (self->fakeInput_ == nullptr && version >= kFakeInputVersion) {
            self->fakeInput_ = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
                registry, name, &org_kde_kwin_fake_input_interface, kFakeInputVersion));
        }
    }
}

void KWinWindowPaster::onWindow(void* data, org_kde_plasma_window_management* management,
                                std::uint32_t id) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    self->addWindow(org_kde_plasma_window_management_get_window(management, id));
}

void KWinWindowPaster::onWindowWithUuid(void* data, org_kde_plasma_window_management* management,
                                        std::uint32_t, const char* uuid) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    self->addWindow(org_kde_plasma_window_management_get_window_by_uuid(management, uuid));
}

void KWinWindowPaster::onAppId(void* data, org_kde_plasma_window* handle, const char* appId) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    if (Window* window = self->find(handle)) {
        window->appId = QString::fromUtf8(appId);
        window->own = self->ownAppIds_.contains(window->appId, Qt::CaseInsensitive);
        self->changed_.notify_all();
    }
}

void KWinWindowPaster::onState(void* data, org_kde_plasma_window* handle, std::uint32_t flags) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    Window* window = self->find(handle);
    if (window == nullptr) {
        return;
    }
    const bool active = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
    if (active != window->active) {
        window->active = active;
        if (active) {
            window->activatedAt = Clock::now();
        } else {
            window->deactivatedAt = Clock::now();
        }
        self->changed_.notify_all();
    }
}

void KWinWindowPaster::onUnmapped(void* data, org_kde_plasma_window* handle) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    if (self->managementVersion_ >= kPlasmaWindowDestroySince) {
        org_kde_plasma_window_destroy(handle);
    } else {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(handle));
    }
    std::erase_if(self->windows_, [handle](const Window& w) { return w.handle == handle; });
    self->changed_.notify_all();
}

void KWinWindowPaster::onKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd,
                                std::uint32_t size) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            self->keys_ =
                FakeInputKeys::fromKeymap(std::string_view(static_cast<const char*>(text), size));
            munmap(text, size);
        }
    }
    close(fd);
}

void KWinWindowPaster::onSyncDone(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<KWinWindowPaster*>(data);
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
