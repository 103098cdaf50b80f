#include "X11WindowPaster.h"

#include "X11ActiveWindowWatch.h"
#include "X11Connection.h"
#include "X11Ewmh.h"
#include "X11WindowClass.h"
#include "XcbReply.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <thread>
#include <vector>

namespace stashbin {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each level costs a round trip, so this also bounds how long one walk up the tree can take.
constexpr int kMaxTreeDepth = 64;
// How often the focus is looked at while waiting: far below what a user
// notices, far above what loads the server.
constexpr auto kPollInterval = 20ms;

// Shift, Control, Mod1 and Mod4 would combine with the typed keys and change their meaning. Caps
// Lock's bit is left out, so a lock that is on does not block pasting.
constexpr std::uint16_t kHeldModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Takes a request's error, if any, so that it never reaches anyone else.
template <typename Reply>
XcbReply<Reply> take(Reply* reply, xcb_generic_error_t* error) {
    const XcbReply<xcb_generic_error_t> errorGuard(error);
    return XcbReply<Reply>(reply);
}

// The keystroke is chosen from the target's copy of the class, because the parameter has been
// moved from by then.
PasteTarget targetOf(xcb_window_t window, QString windowClass) {
    PasteTarget target;
    target.window = window;
    target.windowClass = std::move(windowClass);
    target.keystroke = pasteKeystrokeFor(target.windowClass);
    return target;
}

// The extension data belongs to xcb's cache for the connection and must not be freed here.
bool hasXTest(xcb_connection_t* connection, QString* error) {
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    if (xtest == nullptr || xtest->present == 0) {
        *error = QStringLiteral("the X server has no XTEST extension to type with");
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<X11WindowPaster> X11WindowPaster::create(std::unique_ptr<X11Connection> connection,
                                                         QString* error) {
    if (!hasXTest(connection->get(), error)) {
        return nullptr;
    }
    return std::unique_ptr<X11WindowPaster>(
        new X11WindowPaster(std::move(connection), nullptr, QStringList()));
}

std::unique_ptr<X11WindowPaster> X11WindowPaster::createForXWayland(
    std::unique_ptr<X11Connection> connection, std::unique_ptr<X11ActiveWindowWatch> watch,
    QStringList ownClasses, QString* error) {
    if (!hasXTest(connection->get(), error)) {
        return nullptr;
    }
    return std::unique_ptr<X11WindowPaster>(
        new X11WindowPaster(std::move(connection), std::move(watch), std::move(ownClasses)));
}

// The order of the members matters: `connection_` is set first because `ewmh_` and `symbols_` are
// made from it, and the parameter is already empty by then. Destruction runs the other way, so
// both go before the connection they use.
X11WindowPaster::X11WindowPaster(std::unique_ptr<X11Connection> connection,
                                 std::unique_ptr<X11ActiveWindowWatch> watch,
                                 QStringList ownClasses)
    : connection_(std::move(connection)),
      ewmh_(std::make_unique<X11Ewmh>(connection_->get(), connection_->root())),
      symbols_(xcb_key_symbols_alloc(connection_->get()), &xcb_key_symbols_free),
      watch_(std::move(watch)),
      ownClasses_(std::move(ownClasses)) {}

X11WindowPaster::~X11WindowPaster() = default;

std::optional<PasteTarget> X11WindowPaster::activeWindow() {
    whyNone_.clear();
    nativeInFront_ = false;
    return watch_ ? activeWindowBeforeOurs() : activeX11Window();
}

QString X11WindowPaster::whyNoActiveWindow() const {
    return whyNone_.isEmpty() ? WindowPaster::whyNoActiveWindow() : whyNone_;
}

std::optional<PasteTarget> X11WindowPaster::activeX11Window() {
    xcb_connection_t* c = connection_->get();
    // An unreadable property and a value of None are treated alike here: both lead to the focus
    // walk.
    xcb_window_t window = ewmh_->activeWindow().value_or(XCB_WINDOW_NONE);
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
    // A window without a class is still a target; its keystroke is then chosen for an empty class.
    return targetOf(window, windowClass.value_or(QString()));
}

std::optional<PasteTarget> X11WindowPaster::activeWindowBeforeOurs() {
    if (!watch_->following()) {
        whyNone_ = QStringLiteral("the X connection that follows the active window broke");
        return std::nullopt;
    }
    const std::vector<X11ActiveWindowWatch::Activation> activations = watch_->recent();
    for (auto it = activations.rbegin(); it != activations.rend(); ++it) {
        if (it->window == XCB_WINDOW_NONE) {
            nativeInFront_ = true;
            whyNone_ = QStringLiteral(
                "the window in front when the popup opened is not an X11 window, and only X11 "
                "windows can be typed into in this Wayland session");
            return std::nullopt;
        }
        if (!ownClasses_.contains(it->windowClass, Qt::CaseInsensitive)) {
            return targetOf(it->window, it->windowClass);
        }
    }
    return std::nullopt;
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
    if (watch_) {
        // On XWayland the input focus may stay on an X11 window that the
        // compositor no longer shows in front: the window manager must name
        // the target active as well.
        const std::optional<xcb_window_t> active = ewmh_->activeClientWindow();
        if (active == xcb_window_t{XCB_WINDOW_NONE}) {
            return Focus::NotX11InFront;
        }
        if (active != target) {
            return Focus::Elsewhere;
        }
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

// The pointer reply carries the modifier state along with the position, so one request is enough.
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
            keysyms = {XKB_KEY_Control_L, XKB_KEY_v};
            break;
        case PasteKey::CtrlShiftV:
            keysyms = {XKB_KEY_Control_L, XKB_KEY_Shift_L, XKB_KEY_v};
            break;
        case PasteKey::ShiftInsert:
            keysyms = {XKB_KEY_Shift_L, XKB_KEY_Insert};
            break;
    }
    std::vector<xcb_keycode_t> keycodes;
    // All keycodes are looked up before anything is sent, so a missing key cannot leave a modifier
    // pressed.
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
    // Releases run in reverse, so the modifiers enclose the main key. Ctrl+Shift+V makes six
    // events: Control, Shift and V down, then V, Shift and Control up.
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
    // A request check also returns null when the connection has broken, so no errors alone does
    // not prove success.
    return ok && !connection_->hasError();
}

PasteResult X11WindowPaster::pasteInto(const PasteTarget& target,
                                       std::chrono::milliseconds patience) {
    const auto window = static_cast<xcb_window_t>(target.window);
    const auto deadline = Clock::now() + patience;
    // The state is looked at before the clock, so even a patience of 0 gets one try. With 50 ms
    // the looks come at about 0, 20, 40 and 60 ms, and the last one gives up: the wait can overrun
    // by a poll interval plus the round trips.
    for (;;) {
        const Focus focus = focusState(window);
        if (focus == Focus::TargetGone) {
            return {PasteResult::Outcome::TargetGone,
                    QStringLiteral("the window to paste into was closed")};
        }
        if (focus == Focus::OnTarget && !modifiersHeld()) {
            break;
        }
        if (Clock::now() >= deadline || connection_->hasError()) {
            const auto ms = QString::number(patience.count());
            QString reason;
            switch (focus) {
                // With the focus on the target, only a held modifier can have kept the loop from
                // ending above.
                case Focus::OnTarget:
                    reason = QStringLiteral("a modifier key was still held down after %1 ms");
                    break;
                case Focus::NotX11InFront:
                    reason = QStringLiteral(
                        "the window in front is not an X11 window, and the window to paste "
                        "into did not get the focus back within %1 ms");
                    break;
                case Focus::Elsewhere:
                case Focus::TargetGone:
                    reason = QStringLiteral(
                        "the window to paste into did not get the focus back within %1 ms");
                    break;
            }
            return {PasteResult::Outcome::FocusNotBack, reason.arg(ms)};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (!typeKeystroke(target.keystroke.key)) {
        return {PasteResult::Outcome::Failed,
                QStringLiteral("the X server did not accept the %1 keystroke")
                    .arg(pasteKeyName(target.keystroke.key))};
    }
    // Sent means that the server accepted the key events, not that the program has acted on them.
    return {PasteResult::Outcome::Sent, {}};
}

}  // namespace stashbin
