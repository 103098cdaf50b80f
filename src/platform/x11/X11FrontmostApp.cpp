#include "X11FrontmostApp.h"

#include "X11Ewmh.h"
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
    : connection_(connection), root_(root), ewmh_(std::make_unique<X11Ewmh>(connection, root)) {}

X11FrontmostApp::~X11FrontmostApp() = default;

std::optional<QString> X11FrontmostApp::name() const {
    const std::optional<xcb_window_t> active = ewmh_->activeWindow();
    if (!active) {
        // No EWMH window manager keeps the property: follow the input focus.
        return focusOwnerName();
    }
    return nameOf(*active);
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
    const std::optional<std::uint32_t> pid = ewmh_->windowPid(window);
    if (!pid || *pid == 0) {
        return std::nullopt;
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(*pid));
    if (!comm.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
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
