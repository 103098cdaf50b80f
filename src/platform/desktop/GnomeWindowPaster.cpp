#include "GnomeWindowPaster.h"

#include "RemoteDesktopKeyboard.h"
#include "X11ClipboardTargetsWatch.h"
#include "X11Connection.h"
#include "X11Ewmh.h"
#include "X11WindowPaster.h"

#include <thread>

namespace stashbin {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// As the X11 paster polls the focus: far below what a user notices.
constexpr auto kPollInterval = 20ms;

}  // namespace

GnomeWindowPaster::GnomeWindowPaster(std::unique_ptr<X11WindowPaster> xwayland,
                                     std::unique_ptr<X11Connection> connection,
                                     std::unique_ptr<RemoteDesktopKeyboard> keyboard,
                                     X11ClipboardTargetsWatch* clipboard)
    : xwayland_(std::move(xwayland)),
      connection_(std::move(connection)),
      ewmh_(std::make_unique<X11Ewmh>(connection_->get(), connection_->root())),
      keyboard_(std::move(keyboard)),
      clipboard_(clipboard) {}

GnomeWindowPaster::~GnomeWindowPaster() = default;

std::optional<PasteTarget> GnomeWindowPaster::activeWindow() {
    if (std::optional<PasteTarget> target = xwayland_->activeWindow()) {
        return target;
    }
    QString why;
    if (!xwayland_->nativeWindowWasInFront() || !keyboard_->available(&why)) {
        return std::nullopt;
    }
    PasteTarget target;
    target.window = kNativeWindow;
    target.keystroke = pasteKeystrokeFor(QString());
    return target;
}

QString GnomeWindowPaster::whyNoActiveWindow() const {
    return xwayland_->whyNoActiveWindow();
}

PasteResult GnomeWindowPaster::pasteInto(const PasteTarget& target,
                                         std::chrono::milliseconds patience) {
    if (target.window == kNativeWindow) {
        return pasteIntoNative(target, patience);
    }
    return xwayland_->pasteInto(target, patience);
}

void GnomeWindowPaster::interrupt() {
    interrupted_ = true;
    if (clipboard_ != nullptr) {
        clipboard_->interrupt();
    }
    keyboard_->interrupt();
}

bool GnomeWindowPaster::clipboardTaken(std::chrono::steady_clock::time_point deadline) {
    // mutter bridges the X11 clipboard to native windows itself, on its
    // window manager's connection.
    const std::optional<xcb_window_t> bridge = ewmh_->windowManagerWindow();
    return !bridge || clipboard_->waitUntilFetchedBy(*bridge, deadline);
}

PasteResult GnomeWindowPaster::pasteIntoNative(const PasteTarget& target,
                                               std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    for (;;) {
        const std::optional<xcb_window_t> active = ewmh_->activeClientWindow();
        if (active == xcb_window_t{XCB_WINDOW_NONE}) {
            break;  // a native window has the focus
        }
        if (interrupted_ || Clock::now() >= deadline || connection_->hasError()) {
            return {PasteResult::Outcome::FocusNotBack,
                    QStringLiteral("an X11 window still had the focus after %1 ms, not the native "
                                   "Wayland window to paste into")
                        .arg(patience.count())};
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    if (clipboard_ != nullptr && !clipboardTaken(deadline)) {
        if (interrupted_) {
            return {PasteResult::Outcome::Failed, QStringLiteral("Stashbin is quitting")};
        }
        return {PasteResult::Outcome::Failed,
                QStringLiteral("the desktop had not taken the entry from the clipboard after %1 "
                               "ms, so a native Wayland window would have pasted what was there "
                               "before")
                    .arg(patience.count())};
    }
    const RemoteDesktopKeyboard::Result typed = keyboard_->type(target.keystroke.key);
    if (typed.outcome == RemoteDesktopKeyboard::Result::Outcome::Typed) {
        return {PasteResult::Outcome::Sent, {}};
    }
    return {PasteResult::Outcome::Failed, typed.reason};
}

}  // namespace stashbin
