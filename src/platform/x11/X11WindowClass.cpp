/*
 * Fetches WM_CLASS in one request and cuts the class out by the reply's length, giving absent for
 * each form it cannot use.
 */
#include "X11WindowClass.h"

#include "XcbReply.h"

#include <string_view>

namespace stashbin {
namespace {

// WM_CLASS is two short strings; 4 KiB is plenty.
constexpr std::uint32_t kMaxClassLongs = 1024;

}  // namespace

std::optional<QString> readWindowClass(xcb_connection_t* connection, xcb_window_t window) {
    const auto cookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS,
                                         XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxClassLongs);
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, &error));
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    // A missing property is no X error: the reply arrives with type None. Only 8-bit data can be
    // read as characters.
    if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) {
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
    // For "xterm\0XTerm\0" the first NUL is at 5, so the class starts at 6 and ends before the
    // next NUL. Without a second NUL, find() gives npos and the rest is taken whole.
    std::string_view cls = both.substr(firstEnd + 1);
    cls = cls.substr(0, cls.find('\0'));
    if (cls.empty()) {
        return std::nullopt;
    }
    const auto size = static_cast<qsizetype>(cls.size());
    // ICCCM says STRING is Latin-1; some clients set UTF8_STRING.
    return reply->type == XCB_ATOM_STRING ? QString::fromLatin1(cls.data(), size)
                                          : QString::fromUtf8(cls.data(), size);
}

}  // namespace stashbin
