#include "X11FrontmostApp.h"

#include "XcbReply.h"

#include <QFile>

#include <xcb/xcb.h>

#include <cstring>
#include <string_view>

namespace stashbin {
namespace {

// Windows nest only a few levels below a top-level window; the bound only
// guards against a tree that changes under us.
constexpr int kMaxTreeDepth = 64;
// WM_CLASS is two short strings; 4 KiB is plenty.
constexpr std::uint32_t kMaxClassLongs = 1024;

// The property, or null when the window is gone, the atom is None or the
// window does not have it. Errors are taken here so they never reach Qt.
XcbReply<xcb_get_property_reply_t> getProperty(xcb_connection_t* connection, xcb_window_t window,
                                               xcb_atom_t property, xcb_atom_t type,
                                               std::uint32_t longLength) {
    if (window == XCB_WINDOW_NONE || property == XCB_ATOM_NONE) {
        return nullptr;
    }
    const auto cookie = xcb_get_property(connection, 0, window, property, type, 0, longLength);
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return nullptr;
    }
    return reply;
}

// The single 32-bit value of a property of the given type, if it has one.
std::optional<std::uint32_t> cardinalProperty(xcb_connection_t* connection, xcb_window_t window,
                                              xcb_atom_t property, xcb_atom_t type) {
    const auto reply = getProperty(connection, window, property, type, 1);
    if (!reply || reply->type != type || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) < 4) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
    return value;
}

std::optional<QString> nonEmpty(QString name) {
    if (name.isEmpty()) {
        return std::nullopt;
    }
    return name;
}

}  // namespace

X11FrontmostApp::X11FrontmostApp(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection),
      root_(root),
      netActiveWindow_(internAtom(connection, "_NET_ACTIVE_WINDOW")),
      netWmPid_(internAtom(connection, "_NET_WM_PID")) {}

std::optional<QString> X11FrontmostApp::name() const {
    const auto active = cardinalProperty(connection_, root_, netActiveWindow_, XCB_ATOM_WINDOW);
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
    if (auto name = classOf(window)) {
        return name;
    }
    return processNameOf(window);
}

std::optional<QString> X11FrontmostApp::classOf(xcb_window_t window) const {
    const auto reply = getProperty(connection_, window, XCB_ATOM_WM_CLASS,
                                   XCB_GET_PROPERTY_TYPE_ANY, kMaxClassLongs);
    if (!reply || reply->format != 8) {
        return std::nullopt;
    }
    // "instance\0class\0": the class part is the second string.
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const std::string_view both(
        value, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    const auto firstEnd = both.find('\0');
    if (firstEnd == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view cls = both.substr(firstEnd + 1);
    cls = cls.substr(0, cls.find('\0'));
    const auto size = static_cast<qsizetype>(cls.size());
    // ICCCM says STRING is Latin-1; some clients set UTF8_STRING.
    return nonEmpty(reply->type == XCB_ATOM_STRING ? QString::fromLatin1(cls.data(), size)
                                                   : QString::fromUtf8(cls.data(), size));
}

std::optional<QString> X11FrontmostApp::processNameOf(xcb_window_t window) const {
    const auto pid = cardinalProperty(connection_, window, netWmPid_, XCB_ATOM_CARDINAL);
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
        if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT ||
            window == root_) {
            return std::nullopt;
        }
        if (auto name = classOf(window)) {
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
