#include "X11WindowPaster.h"

#include "X11Connection.h"
#include "X11WindowClass.h"
#include "XcbReply.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace stashbin {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMaxTreeDepth = 64;
// How often the focus is looked at while waiting: far below what a user
// notices, far above what loads the server.
constexpr auto kPollInterval = 20ms;

constexpr xcb_keysym_t kKeysymShiftL = 0xffe1;
constexpr xcb_keysym_t kKeysymControlL = 0xffe3;
constexpr xcb_keysym_t kKeysymInsert = 0xff63;
constexpr xcb_keysym_t kKeysymV = 0x0076;

constexpr std::uint16_t kHeldModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Takes a request's error, if any, so that it never reaches anyone else.
template <typename Reply>
XcbReply<Reply> take(Reply* reply, xcb_generic_error_t* error) {
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    return XcbReply<Reply>(reply);
}

}  // namespace

std::unique_ptr<X11WindowPaster> X11WindowPaster::create(std::unique_ptr<X11Connection> connection,
                                                         QString* error) {
    const xcb_query_extension_reply_t* xtest =
        xcb_get_extension_data(connection->get(), &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0) {
        *error = QStringLiteral("the X server has no XTEST extension to type with");
        return nullptr;
    }
    return std::unique_ptr<X11WindowPaster>(new X11WindowPaster(std::move(connection)));
}

X11WindowPaster::X11WindowPaster(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)),
      netActiveWindow_(internAtom(connection_->get(), "_NET_ACTIVE_WINDOW")),
      symbols_(xcb_key_symbols_alloc(connection_->get()), &xcb_key_symbols_free) {}

X11WindowPaster::~X11WindowPaster() = default;

std::optional<PasteTarget> X11WindowPaster::activeWindow() {
    xcb_connection_t* c = connection_->get();
    xcb_window_t window = XCB_WINDOW_NONE;
    if (netActiveWindow_ != XCB_ATOM_NONE) {
        xcb_generic_error_t* error = nullptr;
        const auto reply =
            take(xcb_get_property_reply(c,
                                        xcb_get_property(c, 0, connection_->root(),
                                                         netActiveWindow_, XCB_ATOM_WINDOW, 0, 1),
                                        &error),
                 error);
        if (reply && reply->type == XCB_ATOM_WINDOW && reply->format == 32 &&
            xcb_get_property_value_length(reply.get()) >= 4) {
            std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
        }
    }
    std::optional<QString> windowClass;
    if (window == XCB_WINDOW_NONE) {
        // No EWMH window manager: the top-level window that holds the focus,
        // the first one up the tree with a class.
        xcb_generic_error_t* error = nullptr;
        const auto focus =
            take(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error), error);
        xcb_window_t candidate = focus ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
        for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
            if (candidate == XCB_WINDOW_NONE || candidate == XCB_INPUT_FOCUS_POINTER_ROOT ||
                candidate == connection_->root()) {
                break;
            }
            if ((windowClass = readWindowClass(connection_->get(), candidate))) {
                window = candidate;
                break;
            }
            xcb_generic_error_t* treeError = nullptr;
            const auto tree =
                take(xcb_query_tree_reply(c, xcb_query_tree(c, candidate), &treeError), treeError);
            if (!tree) {
                break;
            }
            candidate = tree->parent;
        }
    } else {
        windowClass = readWindowClass(connection_->get(), window);
    }
    if (window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    PasteTarget target;
    target.window = window;
    target.windowClass = windowClass.value_or(QString());
    target.keystroke = pasteKeystrokeFor(target.windowClass);
    return target;
}

X11WindowPaster::Focus X11WindowPaster::focusState(xcb_window_t target) const {
    xcb_connection_t* c = connection_->get();
    xcb_generic_error_t* error = nullptr;
    const auto attributes = take(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, target), &error), error);
    if (!attributes) {
        return Focus::TargetGone;
    }
    if (attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
        return Focus::Elsewhere;  // minimised or being closed: never type blind
    }
    error = nullptr;
    const auto focus = take(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error), error);
    xcb_window_t window = focus ? focus->focus : xcb_window_t{XCB_WINDOW_NONE};
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        if (window == target) {
            return Focus::OnTarget;
        }
        if (window == XCB_WINDOW_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT ||
            window == connection_->root()) {
            return Focus::Elsewhere;
        }
        xcb_generic_error_t* treeError = nullptr;
        const auto tree =
            take(xcb_query_tree_reply(c, xcb_query_tree(c, window), &treeError), treeError);
        if (!tree) {
            return Focus::Elsewhere;
        }
        window = tree->parent;
    }
    return Focus::Elsewhere;
}

bool X11WindowPaster::modifiersHeld() const {
    xcb_connection_t* c = connection_->get();
    xcb_generic_error_t* error = nullptr;
    const auto pointer =
        take(xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->root()), &error), error);
    return pointer && (pointer->mask & kHeldModifiers) != 0;
}

bool X11WindowPaster::typeKeystroke(PasteKey key) {
    std::vector<xcb_keysym_t> keysyms;
    switch (key) {
        case PasteKey::CtrlV:
            keysyms = {kKeysymControlL, kKeysymV};
            break;
        case PasteKey::CtrlShiftV:
            keysyms = {kKeysymControlL, kKeysymShiftL, kKeysymV};
            break;
        case PasteKey::ShiftInsert:
            keysyms = {kKeysymShiftL, kKeysymInsert};
            break;
    }
    std::vector<xcb_keycode_t> keycodes;
    for (const xcb_keysym_t keysym : keysyms) {
        const XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols_.get(), keysym));
        if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
            return false;  // the keyboard map has no such key
        }
        keycodes.push_back(codes.get()[0]);
    }
    xcb_connection_t* c = connection_->get();
    std::vector<xcb_void_cookie_t> cookies;
    for (const xcb_keycode_t code : keycodes) {
        cookies.push_back(xcb_test_fake_input_checked(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME,
                                                      XCB_WINDOW_NONE, 0, 0, 0));
    }
    for (auto it = keycodes.rbegin(); it != keycodes.rend(); ++it) {
        cookies.push_back(xcb_test_fake_input_checked(c, XCB_KEY_RELEASE, *it, XCB_CURRENT_TIME,
                                                      XCB_WINDOW_NONE, 0, 0, 0));
    }
    bool ok = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (const XcbReply<xcb_generic_error_t> error(xcb_request_check(c, cookie)); error) {
            ok = false;
        }
    }
    return ok && !connection_->hasError();
}

PasteResult X11WindowPaster::pasteInto(const PasteTarget& target,
                                       std::chrono::milliseconds patience) {
    const auto window = static_cast<xcb_window_t>(target.window);
    const auto deadline = Clock::now() + patience;
    bool focusBack = false;
    for (;;) {
        const Focus focus = focusState(window);
        if (focus == Focus::TargetGone) {
            return {PasteResult::Outcome::TargetGone,
                    QStringLiteral("the window to paste into was closed")};
        }
        focusBack = focus == Focus::OnTarget;
        if (focusBack && !modifiersHeld()) {
            break;
        }
        if (Clock::now() >= deadline || connection_->hasError()) {
            const auto ms = QString::number(patience.count());
            return {PasteResult::Outcome::FocusNotBack,
                    focusBack
                        ? QStringLiteral("a modifier key was still held down after %1 ms").arg(ms)
                        : QStringLiteral("the window to paste into did not get the focus "
                                         "back within %1 ms")
                              .arg(ms)};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (!typeKeystroke(target.keystroke.key)) {
        return {PasteResult::Outcome::Failed,
                QStringLiteral("the X server did not accept the %1 keystroke")
                    .arg(pasteKeyName(target.keystroke.key))};
    }
    return {PasteResult::Outcome::Sent, {}};
}

}  // namespace stashbin
