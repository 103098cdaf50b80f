#include "X11Ewmh.h"

#include "XcbReply.h"

namespace stashbin {

X11Ewmh::X11Ewmh(xcb_connection_t* connection, xcb_window_t root) {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection, &ewmh_);
    xcb_generic_error_t* error = nullptr;
    // Frees the cookies, and the EWMH state when it fails.
    usable_ = cookies != nullptr && xcb_ewmh_init_atoms_replies(&ewmh_, cookies, &error) != 0;
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    // xcb-ewmh addresses screens by index, not by root window. Without a match screen_ stays 0.
    for (int i = 0; usable_ && i < ewmh_.nb_screens; ++i) {
        if (ewmh_.screens[i]->root == root) {
            screen_ = i;
        }
    }
}

template <typename Value, typename Request, typename Reply>
std::optional<Value> X11Ewmh::readValue(Request request, Reply reply) const {
    if (!usable_) {
        return std::nullopt;
    }
    Value value{};
    xcb_generic_error_t* error = nullptr;
    const bool known = reply(&ewmh_, request(), &value, &error) != 0;
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    if (!known) {
        return std::nullopt;
    }
    return value;
}

X11Ewmh::~X11Ewmh() {
    if (usable_) {
        xcb_ewmh_connection_wipe(&ewmh_);
    }
}

std::optional<xcb_window_t> X11Ewmh::activeWindow() const {
    return readValue<xcb_window_t>([this] { return xcb_ewmh_get_active_window(&ewmh_, screen_); },
                                   &xcb_ewmh_get_active_window_reply);
}

std::optional<std::uint32_t> X11Ewmh::windowPid(xcb_window_t window) const {
    return readValue<std::uint32_t>([this, window] { return xcb_ewmh_get_wm_pid(&ewmh_, window); },
                                    &xcb_ewmh_get_wm_pid_reply);
}

std::optional<xcb_window_t> X11Ewmh::windowManagerWindow() const {
    const std::optional<xcb_window_t> window = readValue<xcb_window_t>(
        [this] { return xcb_ewmh_get_supporting_wm_check(&ewmh_, ewmh_.screens[screen_]->root); },
        &xcb_ewmh_get_supporting_wm_check_reply);
    if (window == xcb_window_t{XCB_WINDOW_NONE}) {
        return std::nullopt;
    }
    return window;
}

std::optional<xcb_window_t> X11Ewmh::activeClientWindow() const {
    const std::optional<xcb_window_t> active = activeWindow();
    if (!active || *active == XCB_WINDOW_NONE) {
        return active;
    }
    xcb_ewmh_get_windows_reply_t clients{};
    xcb_generic_error_t* error = nullptr;
    const bool known =
        xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, screen_), &clients,
                                       &error) != 0;
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    if (!known) {
        return active;
    }
    bool listed = false;
    for (std::uint32_t i = 0; i < clients.windows_len && !listed; ++i) {
        listed = clients.windows[i] == *active;
    }
    xcb_ewmh_get_windows_reply_wipe(&clients);
    return listed ? *active : xcb_window_t{XCB_WINDOW_NONE};
}

bool X11Ewmh::supportsActiveWindow() const {
    if (!usable_) {
        return false;
    }
    xcb_ewmh_get_atoms_reply_t supported{};
    xcb_generic_error_t* error = nullptr;
    const bool known = xcb_ewmh_get_supported_reply(&ewmh_, xcb_ewmh_get_supported(&ewmh_, screen_),
                                                    &supported, &error) != 0;
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    if (!known) {
        return false;
    }
    bool listed = false;
    for (std::uint32_t i = 0; i < supported.atoms_len && !listed; ++i) {
        listed = supported.atoms[i] == ewmh_._NET_ACTIVE_WINDOW;
    }
    // The atoms lie in the reply's memory, which this frees, so the search has to come first.
    xcb_ewmh_get_atoms_reply_wipe(&supported);
    return listed;
}

}  // namespace stashbin
