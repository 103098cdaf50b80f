// X11ClipboardTargetsWatch on a real X server, with our writes made through
// QtPasteboard and two other X clients of the test's own: a bridge that
// fetches the clipboard's targets as mutter does (at the time of the owner
// change's XFixes notice) and a bystander.

#include "QtPasteboard.h"
#include "X11ClipboardTargetsWatch.h"
#include "XcbReply.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace stashbin {
namespace {

using namespace std::chrono_literals;

// Runs the event loop (Qt serves our clipboard from it) until `done` or 10 s.
bool runUntil(const std::function<bool()>& done) {
    QTimer wake;
    wake.start(10);
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

// Another X client: a window of its own that hears of CLIPBOARD's owner
// changes, and asks the owner for the clipboard's targets.
class OtherClient {
public:
    OtherClient() : connection_(xcb_connect(nullptr, nullptr)) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        clipboard_ = internAtom(connection_, "CLIPBOARD");
        targets_ = internAtom(connection_, "TARGETS");
        property_ = internAtom(connection_, "STASHBIN_TEST_TARGETS");
        xfixesEvent_ = xcb_get_extension_data(connection_, &xcb_xfixes_id)->first_event;
        xcb_discard_reply(connection_, xcb_xfixes_query_version(connection_, 5, 0).sequence);
        xcb_xfixes_select_selection_input(connection_, window_, clipboard_,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        xcb_flush(connection_);
    }
    ~OtherClient() { xcb_disconnect(connection_); }

    xcb_window_t window() const { return window_; }

    // The next owner change's notice: when it was noticed (the time mutter
    // asks at) and when the owner took the clipboard.
    struct OwnerChange {
        xcb_timestamp_t noticed = XCB_CURRENT_TIME;
        xcb_timestamp_t owned = XCB_CURRENT_TIME;
    };
    OwnerChange nextOwnerChange() {
        std::optional<OwnerChange> change;
        runUntil([&] {
            drain([&](const xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
                    const auto* notice =
                        reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
                    change = OwnerChange{notice->timestamp, notice->selection_timestamp};
                }
            });
            return change.has_value();
        });
        return change.value_or(OwnerChange{});
    }

    // Asks for the targets at `time`; whether the owner gave them.
    bool fetchTargets(xcb_timestamp_t time) {
        xcb_convert_selection(connection_, window_, clipboard_, targets_, property_, time);
        xcb_flush(connection_);
        std::optional<bool> given;
        runUntil([&] {
            drain([&](const xcb_generic_event_t* event) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY) {
                    given =
                        reinterpret_cast<const xcb_selection_notify_event_t*>(event)->property !=
                        XCB_ATOM_NONE;
                }
            });
            return given.has_value();
        });
        return given.value_or(false);
    }

    // Takes the clipboard (with nothing to give).
    void takeClipboard() {
        xcb_set_selection_owner(connection_, window_, clipboard_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }

private:
    void drain(const std::function<void(const xcb_generic_event_t*)>& handle) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            handle(event);
            std::free(event);
        }
    }

    xcb_connection_t* connection_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t targets_ = XCB_ATOM_NONE;
    xcb_atom_t property_ = XCB_ATOM_NONE;
    std::uint8_t xfixesEvent_ = 0;
};

class X11ClipboardTargetsWatchTest : public ::testing::Test {
protected:
    // What a wait for `client`, on another thread, gives within `patience`,
    // the event loop running meanwhile.
    bool waitFor(const OtherClient& client, std::chrono::milliseconds patience = 300ms) {
        std::future<bool> waited = std::async(std::launch::async, [&] {
            return watch->waitUntilFetchedBy(client.window(),
                                             X11ClipboardTargetsWatch::Clock::now() + patience);
        });
        runUntil([&] { return waited.wait_for(0s) == std::future_status::ready; });
        return waited.get();
    }

    // Writes through the pasteboard; its owner change.
    OtherClient::OwnerChange write(const QString& text) {
        pasteboard.writeText(text);
        return bridge.nextOwnerChange();
    }

    std::unique_ptr<X11ClipboardTargetsWatch> watch = X11ClipboardTargetsWatch::create();
    QtPasteboard pasteboard{QGuiApplication::clipboard(), [this] { watch->written(); }};
    OtherClient bridge;
    OtherClient bystander;
};

TEST_F(X11ClipboardTargetsWatchTest, AWriteIsFetchedOnceTheClientHasItsTargets) {
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(waitFor(bridge)) << "nothing written yet: nothing to wait for";

    const OtherClient::OwnerChange first = write(QStringLiteral("first"));
    EXPECT_FALSE(waitFor(bridge)) << "not asked yet";
    ASSERT_TRUE(bystander.fetchTargets(first.noticed));
    EXPECT_FALSE(waitFor(bridge)) << "another client's fetch is not the bridge's";
    ASSERT_FALSE(bridge.fetchTargets(first.owned - 1)) << "Qt turns down a request from before";
    EXPECT_FALSE(waitFor(bridge)) << "a request Qt turned down fetched nothing";
    ASSERT_TRUE(bridge.fetchTargets(first.noticed));
    EXPECT_TRUE(waitFor(bridge));
    EXPECT_TRUE(waitFor(bridge)) << "stays fetched until the next write";

    // The next write must be fetched again, also when it writes the same.
    const OtherClient::OwnerChange again = write(QStringLiteral("first"));
    EXPECT_FALSE(waitFor(bridge));
    ASSERT_TRUE(bridge.fetchTargets(again.noticed));
    EXPECT_TRUE(waitFor(bridge));
}

TEST_F(X11ClipboardTargetsWatchTest, AWaitThatBeganFirstEndsWithTheFetch) {
    ASSERT_NE(watch, nullptr);
    const OtherClient::OwnerChange change = write(QStringLiteral("waited for"));
    std::future<bool> waited = std::async(std::launch::async, [&] {
        return watch->waitUntilFetchedBy(bridge.window(),
                                         X11ClipboardTargetsWatch::Clock::now() + 10s);
    });
    ASSERT_TRUE(bridge.fetchTargets(change.noticed));
    runUntil([&] { return waited.wait_for(0s) == std::future_status::ready; });
    ASSERT_EQ(waited.wait_for(0s), std::future_status::ready);
    EXPECT_TRUE(waited.get());
}

TEST_F(X11ClipboardTargetsWatchTest, NothingIsLeftToFetchOnceAnotherProgramOwnsTheClipboard) {
    ASSERT_NE(watch, nullptr);
    write(QStringLiteral("replaced"));
    EXPECT_FALSE(waitFor(bridge));
    bystander.takeClipboard();
    bridge.nextOwnerChange();
    EXPECT_TRUE(waitFor(bridge, 10s));
}

TEST_F(X11ClipboardTargetsWatchTest, AnInterruptEndsEveryWait) {
    ASSERT_NE(watch, nullptr);
    write(QStringLiteral("never fetched"));
    std::future<bool> waited = std::async(std::launch::async, [&] {
        return watch->waitUntilFetchedBy(bridge.window(),
                                         X11ClipboardTargetsWatch::Clock::now() + 60s);
    });
    watch->interrupt();
    ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(waitFor(bridge, 60s)) << "a later wait ends at once too";
}

}  // namespace
}  // namespace stashbin
