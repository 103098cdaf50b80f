#pragma once

#include "FakeInputKeys.h"
#include "ToplevelPaster.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

struct org_kde_kwin_fake_input;
struct org_kde_plasma_window;
struct org_kde_plasma_window_management;
struct wl_keyboard;
struct wl_registry;

namespace stashbin {

// The paster for KWin (Plasma 5.27 and 6): the windows and which one is
// active from its window management (org_kde_plasma_window_management), the
// keys typed through its fake input (org_kde_kwin_fake_input). KWin offers
// both only to a program whose executable an installed desktop entry names
// in Exec= and grants them in X-KDE-Wayland-Interfaces (the package installs
// one for the application); every other client does not see them. XWayland
// windows are KWin windows as well: this paster serves them too. The window
// class is the app_id (KWin gives an XWayland window its class, 5.27 in lower
// case).
//
// Target, paste, threads and failure: see ToplevelPaster (kKeysSettle after
// the activation lets the program take the keyboard focus it was given).
// KWin reads fake keys through the seat's keyboard map and its one modifier
// state, which the user's keyboard shares: a Shift still held from
// Shift+Return would turn Ctrl+V into Ctrl+Shift+V. So both Shift and both
// Alt keys are released first (a release of a key that is up changes nothing;
// one of a key held ends its modifier until it is pressed again), then the
// modifiers go down, the key goes down and up, the modifiers come up; the
// codes are those of the seat's keyboard map (FakeInputKeys), so a layout
// that moves `v` still types Ctrl+V.
//
// create() waits for KWin on the calling thread, at most two seconds; the
// destructor, on any thread once no call is running, stops the connection's
// thread without waiting for KWin.
class KWinWindowPaster final : public ToplevelPaster {
public:
    // Connects to `displayName` (null: WAYLAND_DISPLAY). Null when the
    // compositor is not KWin (no Wayland display, no answer, or none of
    // KWin's own globals), with `*error` left empty; null with `*error` set
    // to one sentence when it is KWin but does not let this program type or
    // follow the windows (no grant: the desktop entry is not installed, or
    // names another executable), or the connection broke while setting up.
    static std::unique_ptr<KWinWindowPaster> create(const char* displayName, QStringList ownAppIds,
                                                    QString* error);
    ~KWinWindowPaster() override;

private:
    explicit KWinWindowPaster(QStringList ownAppIds);
    bool setUp(const char* displayName, QString* error);
    void addWindow(org_kde_plasma_window* handle);
    void destroyWindow(org_kde_plasma_window* handle) const;

    void onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                  std::uint32_t version) override;
    void sendKeys(PasteKey key) override;

    static void onWindow(void* data, org_kde_plasma_window_management* management,
                         std::uint32_t id);
    static void onWindowWithUuid(void* data, org_kde_plasma_window_management* management,
                                 std::uint32_t id, const char* uuid);
    static void onAppId(void* data, org_kde_plasma_window* handle, const char* appId);
    static void onState(void* data, org_kde_plasma_window* handle, std::uint32_t flags);
    static void onUnmapped(void* data, org_kde_plasma_window* handle);
    static void onKeymap(void* data, wl_keyboard* keyboard, std::uint32_t format, int fd,
                         std::uint32_t size);

    bool kwin_ = false;  // KWin's own globals were announced
    org_kde_plasma_window_management* management_ = nullptr;
    std::uint32_t managementVersion_ = 0;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    FakeInputKeys keys_;  // under the lock
};

}  // namespace stashbin
