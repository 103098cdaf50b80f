// Drives a paster from a test script (the X11 one, or with `wayland` the
// virtual-keyboard one of a wlroots compositor), one step per line:
//   with `later`, reads "look" on standard input first (so that the
//           paster sees the activation move in the meantime), then
//   prints  "target CLASS KEY SOURCE" for the window active at start
//           (KEY as pasteKeyName, SOURCE "clipboard" or "primary"),
//           or "no-target" and exits 1;
//   reads   "paste MILLISECONDS" on standard input,
//   prints  "sent", or "target-gone|focus-not-back|failed: REASON".
// Usage: paste_driver [wayland [later]]

#include "WaylandWindowPaster.h"
#include "WindowPaster.h"
#include "X11Connection.h"
#include "X11WindowPaster.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace stashbin;

int main(int argc, char* argv[]) {
    QString error;
    std::unique_ptr<WindowPaster> paster;
    const bool wayland = argc > 1 && std::string(argv[1]) == "wayland";
    if (wayland) {
        // "stashbin" stands for the application's own windows, as in the
        // application.
        paster = WaylandWindowPaster::create(nullptr, {QStringLiteral("stashbin")}, &error);
    } else if (auto connection = X11Connection::open({}, &error)) {
        paster = X11WindowPaster::create(std::move(connection), &error);
    }
    if (!paster) {
        std::fprintf(stderr, "paste_driver: %s\n", qPrintable(error));
        return 2;
    }
    if (wayland && argc > 2 && std::string(argv[2]) == "later") {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string look;
        if (!(std::cin >> look) || look != "look") {
            return 2;
        }
    }
    const std::optional<PasteTarget> target = paster->activeWindow();
    if (!target) {
        std::printf("no-target\n");
        return 1;
    }
    std::printf("target %s %s %s\n", qPrintable(target->windowClass),
                qPrintable(pasteKeyName(target->keystroke.key)),
                target->keystroke.fromPrimary ? "primary" : "clipboard");
    std::fflush(stdout);

    std::string word;
    long long milliseconds = 0;
    if (!(std::cin >> word >> milliseconds) || word != "paste") {
        return 2;
    }
    const PasteResult result = paster->pasteInto(*target, std::chrono::milliseconds(milliseconds));
    switch (result.outcome) {
        case PasteResult::Outcome::Sent:
            std::printf("sent\n");
            break;
        case PasteResult::Outcome::TargetGone:
            std::printf("target-gone: %s\n", qPrintable(result.reason));
            break;
        case PasteResult::Outcome::FocusNotBack:
            std::printf("focus-not-back: %s\n", qPrintable(result.reason));
            break;
        case PasteResult::Outcome::Failed:
            std::printf("failed: %s\n", qPrintable(result.reason));
            break;
    }
    if (wayland) {
        // The virtual keyboard stays a while: in a headless session it is the
        // seat's only keyboard, and its end would take the keyboard (and with
        // it the clipboard offer) from the program still handling the keys.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 0;
}
