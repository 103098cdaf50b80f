// Drives a paster from a test script, one step per line. The paster: by
// default the X11 one as on an X11 desktop; with `xwayland` the X11 one as in
// a Wayland session (the window active before ours, a window of class
// "stashbin" standing for our own); with `wayland` the virtual-keyboard one
// of a wlroots compositor (app_id "stashbin" for our own). Then:
//   with `later`, reads "look" on standard input first (so that the
//           paster sees the activation move in the meantime), then
//   prints  "target CLASS KEY SOURCE" for the window active at start
//           (KEY as pasteKeyName, SOURCE "clipboard" or "primary"),
//           or "no-target: REASON" and exits 1;
//   reads   "paste MILLISECONDS" on standard input, pastes through a
//           PasteRunner (which prints its line on standard error for
//           anything but a paste sent and confirmed),
//   prints  "sent", or "sent-unconfirmed|target-gone|focus-not-back|failed:
//           REASON".
// Usage: paste_driver [x11|xwayland|wayland [later]]

#include "PasteRunner.h"
#include "WaylandWindowPaster.h"
#include "WindowPaster.h"
#include "X11ActiveWindowWatch.h"
#include "X11Connection.h"
#include "X11WindowPaster.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace stashbin;

namespace {

std::unique_ptr<WindowPaster> makePaster(const std::string& kind, QString* error) {
    // "stashbin" stands for the application's own windows, as in the
    // application.
    const QStringList own{QStringLiteral("stashbin")};
    if (kind == "wayland") {
        return WaylandWindowPaster::create(nullptr, own, error);
    }
    auto connection = X11Connection::open({}, error);
    if (!connection) {
        return nullptr;
    }
    if (kind != "xwayland") {
        return X11WindowPaster::create(std::move(connection), error);
    }
    auto watchConnection = X11Connection::open({}, error);
    std::unique_ptr<X11ActiveWindowWatch> watch =
        watchConnection ? X11ActiveWindowWatch::create(std::move(watchConnection), error) : nullptr;
    if (!watch) {
        return nullptr;
    }
    return X11WindowPaster::createForXWayland(std::move(connection), std::move(watch), own, error);
}

const char* outcomeName(PasteResult::Outcome outcome) {
    switch (outcome) {
        case PasteResult::Outcome::Sent:
            return "sent";
        case PasteResult::Outcome::SentUnconfirmed:
            return "sent-unconfirmed";
        case PasteResult::Outcome::TargetGone:
            return "target-gone";
        case PasteResult::Outcome::FocusNotBack:
            return "focus-not-back";
        case PasteResult::Outcome::Failed:
            return "failed";
    }
    return "?";
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const std::string kind = argc > 1 ? argv[1] : "x11";
    QString error;
    std::unique_ptr<WindowPaster> paster = makePaster(kind, &error);
    if (!paster) {
        std::fprintf(stderr, "paste_driver: %s\n", qPrintable(error));
        return 2;
    }
    if (argc > 2 && std::string(argv[2]) == "later") {
        std::printf("ready\n");
        std::fflush(stdout);
        std::string look;
        if (!(std::cin >> look) || look != "look") {
            return 2;
        }
    }
    const std::optional<PasteTarget> target = paster->activeWindow();
    if (!target) {
        std::printf("no-target: %s\n", qPrintable(paster->whyNoActiveWindow()));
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
    PasteRunner runner(std::move(paster), std::chrono::milliseconds(milliseconds));
    PasteResult result;
    QEventLoop loop;
    runner.paste(*target, &loop, [&](PasteResult answer) {
        result = std::move(answer);
        loop.quit();
    });
    loop.exec();
    if (result.outcome == PasteResult::Outcome::Sent) {
        std::printf("sent\n");
    } else {
        std::printf("%s: %s\n", outcomeName(result.outcome), qPrintable(result.reason));
    }
    if (kind == "wayland") {
        // The virtual keyboard stays a while: in a headless session it is the
        // seat's only keyboard, and its end would take the keyboard (and with
        // it the clipboard offer) from the program still handling the keys.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return 0;
}
