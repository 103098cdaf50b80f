/*
 * Names the application in front through a series of questions to the X server, falling back step
 * by step and giving an absent name when nothing answers. The constructor settles once whether
 * EWMH can be used, and every later use of `ewmh_` depends on that flag. When the active window
 * can be read, nameOf() tries its class and then its process; otherwise focusOwnerName() climbs
 * from the input focus and looks at classes only.
 */
#include "X11FrontmostApp.h"

#include "X11WindowClass.h"
#include "XcbReply.h"

#include <QFile>

namespace stashbin {
namespace {

// Windows nest only a few levels below a top-level window; the bound only
// guards against a tree that changes under us.
constexpr int kMaxTreeDepth = 64;

std::optional<QString> nonEmpty(QString name) {
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

}  // namespace

X11FrontmostApp::X11FrontmostApp(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(connection_, &ewmh_);
    xcb_generic_error_t* error = nullptr;
    // Frees the cookies, and the EWMH state when it fails.
    hasEwmh_ = cookies != nullptr && xcb_ewmh_init_atoms_replies(&ewmh_, cookies, &error) != 0;
    // The guard takes the pointer's value as it is now, so it must come after the call that fills
    // it; built earlier, it would hold null and the error would leak.
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    // If no screen has this root, `screen_` stays 0.
    for (int i = 0; hasEwmh_ && i < ewmh_.nb_screens; ++i) {
        if (ewmh_.screens[i]->root == root_) {
            screen_ = i;
        }
    }
}

X11FrontmostApp::~X11FrontmostApp() {
    // After a failed set-up the EWMH state is already freed, so it must not be wiped again.
    if (hasEwmh_) {
        xcb_ewmh_connection_wipe(&ewmh_);
    }
}

std::optional<QString> X11FrontmostApp::name() const {
    xcb_window_t active = XCB_WINDOW_NONE;
    xcb_generic_error_t* error = nullptr;
    const bool known =
        hasEwmh_ && xcb_ewmh_get_active_window_reply(
                        &ewmh_, xcb_ewmh_get_active_window(&ewmh_, screen_), &active, &error) != 0;
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    if (!known) {
        // No EWMH window manager keeps the property: follow the input focus.
        return focusOwnerName();
    }
    // A value of None is passed on as it is: nameOf() makes it an absent name, without falling
    // back to the focus.
    return nameOf(active);
}

std::optional<QString> X11FrontmostApp::nameOf(xcb_window_t window) const {
    if (window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    if (auto name = readWindowClass(connection_, window)) {
        return name;
    }
    return processNameOf(window);
}

std::optional<QString> X11FrontmostApp::processNameOf(xcb_window_t window) const {
    std::uint32_t pid = 0;
    xcb_generic_error_t* error = nullptr;
    const bool got =
        hasEwmh_ &&
        xcb_ewmh_get_wm_pid_reply(&ewmh_, xcb_ewmh_get_wm_pid(&ewmh_, window), &pid, &error) != 0;
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    if (!got || pid == 0) {
        return std::nullopt;
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The kernel ends the name with a newline: "firefox\n" becomes "firefox", and a blank name
    // becomes absent.
    return nonEmpty(QString::fromUtf8(comm.readAll()).trimmed());
}

std::optional<QString> X11FrontmostApp::focusOwnerName() const {
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), &error));
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    if (!focus) {
        return std::nullopt;
    }
    xcb_window_t window = focus->focus;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        // None and PointerRoot are special focus values, not windows to query. Reaching the root
        // means that no window on the way up had a class.
        if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT ||
            window == root_) {
            return std::nullopt;
        }
        if (auto name = readWindowClass(connection_, window)) {
            return name;
        }
        xcb_generic_error_t* treeError = nullptr;
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), &treeError));
        const XcbReply<xcb_generic_error_t> treeErrorGuard(treeError);
        if (!tree) {
            return std::nullopt;
        }
        window = tree->parent;
    }
    return std::nullopt;
}

}  // namespace stashbin
