#pragma once

#include "ToplevelPaster.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct wl_array;
struct wl_output;
struct wl_registry;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace stashbin {

class PasteKeymap;

// The Wayland paster, for compositors that tell a client about every toplevel
// window (zwlr_foreign_toplevel_manager_v1) and let it type through a
// keyboard of its own (zwp_virtual_keyboard_manager_v1), as the wlroots ones
// (sway) do. The compositor hands the keys to whatever has the keyboard
// focus, XWayland windows included. The window class is the app_id (for an
// XWayland window sway gives the class part of WM_CLASS).
//
// Target, paste, threads and failure: see ToplevelPaster. The keys are typed
// with a US keyboard map (PasteKeymap): first a bare modifiers event makes
// that keyboard the seat's current one, then, kKeysSettle later (XWayland
// drops a key that comes right with a new keyboard map), the modifiers go
// down, the key goes down and up, the modifiers come up. The compositor sends
// a client the modifiers of the keyboard that typed the key, so a Shift still
// held on the user's keyboard does not change the keystroke (and which keys
// are held there cannot be asked of it).
//
// create() waits for the compositor on the calling thread, at most two
// seconds, before the connection's thread starts; the destructor, on any
// thread once no call is running, stops that thread without waiting for the
// compositor.
class WaylandWindowPaster final : public ToplevelPaster {
public:
    // Connects to `displayName` (null: WAYLAND_DISPLAY). Null, with `*error`
    // set to one sentence, when there is no Wayland display, the compositor
    // lacks either protocol or a seat, refuses the virtual keyboard, or does
    // not answer within two seconds.
    static std::unique_ptr<WaylandWindowPaster> create(const char* displayName,
                                                       QStringList ownAppIds, QString* error);
    ~WaylandWindowPaster() override;

private:
    // What a toplevel's events change, until its next done event.
    struct Pending {
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        QString appId;
        bool activated = false;
    };

    WaylandWindowPaster(QStringList ownAppIds, std::unique_ptr<PasteKeymap> keymap);
    bool setUp(const char* displayName, QString* error);
    Pending* pending(const zwlr_foreign_toplevel_handle_v1* handle);

    void onGlobal(wl_registry* registry, std::uint32_t name, const char* interface,
                  std::uint32_t version) override;
    void prepareKeys() override;
    void sendKeys(PasteKey key) override;

    static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1* manager,
                           zwlr_foreign_toplevel_handle_v1* handle);
    static void onManagerFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager);
    static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* title);
    static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* appId);
    static void onOutputEnter(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                              wl_output* output);
    static void onOutputLeave(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                              wl_output* output);
    static void onState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* state);
    static void onDone(void* data, zwlr_foreign_toplevel_handle_v1* handle);
    static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle);
    static void onParent(void* data, zwlr_foreign_toplevel_handle_v1* handle,
                         zwlr_foreign_toplevel_handle_v1* parent);

    const std::unique_ptr<PasteKeymap> keymap_;
    zwlr_foreign_toplevel_manager_v1* toplevelManager_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::vector<Pending> pending_;  // under the lock, one per window
};

}  // namespace stashbin
