#include "KWinWindowPaster.h"

#include "WaylandConnection.h"

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"

#include <wayland-client.h>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
    paster->start();
    return paster;
}

KWinWindowPaster::KWinWindowPaster(QStringList ownAppIds)
    : ToplevelPaster(std::move(ownAppIds), QStringLiteral("KWin")) {}

bool KWinWindowPaster::setUp(const char* displayName, QString* error) {
    error->clear();
    QString ignored;
    if (!connect(displayName, &ignored)) {
        return false;
    }
    std::unique_lock lock = lockState();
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
        *error = broken() ? QStringLiteral("KWin closed the connection") : noAnswer;
        return false;
    }
    if (connection().seat() != nullptr &&
        (connection().seatCapabilities() & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
        static const wl_keyboard_listener listener{
            &KWinWindowPaster::onKeymap,
            &ignore<wl_keyboard*, std::uint32_t, wl_surface*, wl_array*>,
            &ignore<wl_keyboard*, std::uint32_t, wl_surface*>,
            &ignore<wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>,
            &ignore<wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t>,
            &ignore<wl_keyboard*, std::int32_t, std::int32_t>};
        keyboard_ = wl_seat_get_keyboard(connection().seat());
        wl_keyboard_add_listener(keyboard_, &listener, this);
        // Brings the keyboard map.
        if (!roundTrip(lock, deadline)) {
            *error = broken() ? QStringLiteral("KWin closed the connection") : noAnswer;
            return false;
        }
    }
    return true;
}

KWinWindowPaster::~KWinWindowPaster() {
    stop();
    for (const ToplevelWindows::Window& window : windows().all()) {
        destroyWindow(static_cast<org_kde_plasma_window*>(window.handle));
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

void KWinWindowPaster::destroyWindow(org_kde_plasma_window* handle) const {
    if (managementVersion_ >= kPlasmaWindowDestroySince) {
        org_kde_plasma_window_destroy(handle);
    } else {
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(handle));
    }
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
    windows().add(handle);
}

void KWinWindowPaster::onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                                std::uint32_t version) {
    const std::string_view announced(interface);
    // Offered to every client of KWin, whatever it grants, and by no other
    // compositor (wlroots ones offer KDE's server decoration protocol too).
    if (announced == "org_kde_plasma_shell") {
        kwin_ = true;
    } else if (announced == org_kde_plasma_window_management_interface.name) {
        if (management_ == nullptr) {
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
            managementVersion_ = std::min(version, kManagementVersion);
            management_ = static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
                registry, name, &org_kde_plasma_window_management_interface, managementVersion_));
            org_kde_plasma_window_management_add_listener(management_, &listener, this);
        }
    } else if (announced == org_kde_kwin_fake_input_interface.name) {
        if (fakeInput_ == nullptr && version >= kFakeInputVersion) {
            fakeInput_ = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(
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
    if (self->windows().setAppId(handle, QString::fromUtf8(appId))) {
        self->windowsChanged();
    }
}

void KWinWindowPaster::onState(void* data, org_kde_plasma_window* handle, std::uint32_t flags) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    const bool active = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
    if (self->windows().setActivated(handle, active)) {
        self->windowsChanged();
    }
}

void KWinWindowPaster::onUnmapped(void* data, org_kde_plasma_window* handle) {
    auto* self = static_cast<KWinWindowPaster*>(data);
    self->destroyWindow(handle);
    self->windows().remove(handle);
    self->windowsChanged();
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

}  // namespace stashbin
