// The X11 hotkey grab against a real X server. Run by hotkey.sh, which starts a
// private Xvfb with a window manager and sets DISPLAY; keys are sent with
// xdotool (XTEST), so they travel the same way as a user's key presses.

#include "X11HotKeyGrab.h"
#include "XcbReply.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <memory>

namespace stashbin {
namespace {

xcb_connection_t* qtConnection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

// Processes Qt's events until `done` holds or 5 s have passed.
template <typename Predicate>
bool processUntil(Predicate done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// Makes sure every event the server generated so far has been handled: a round
// trip on Qt's connection puts them all in the queue before its reply, then
// Qt gets a moment to dispatch them.
void drainEvents() {
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(qtConnection(), xcb_get_input_focus(qtConnection()), nullptr));
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

xcb_window_t rootWindow(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// A second X client, to stand for another program.
struct OtherClient {
    OtherClient() : connection(xcb_connect(nullptr, nullptr)) {}
    ~OtherClient() { xcb_disconnect(connection); }
    // True when the grab was granted.
    bool grabKey(std::uint16_t modifiers) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            connection, xcb_grab_key_checked(connection, 0, rootWindow(connection), modifiers,
                                             X11HotKeyGrab::kKeycode, XCB_GRAB_MODE_ASYNC,
                                             XCB_GRAB_MODE_ASYNC)));
        return !error;
    }
    xcb_connection_t* connection;
};

TEST(X11HotKeyGrab, OnlySuperShiftVCallsTheCallbackWhateverTheLockKeys) {
    X11HotKeyGrab grab;
    int presses = 0;
    ASSERT_EQ(grab.grab([&] { ++presses; }), HotKeyGrab::Status::Grabbed);

    xdotool({"key", "super+shift+v"});
    ASSERT_TRUE(processUntil([&] { return presses == 1; }));

    // Each near miss is followed by the real combination as a marker: if the
    // near miss had fired, the count would run one ahead once the marker is in.
    int expected = 1;
    for (const char* nearMiss :
         {"super+v", "shift+v", "v", "ctrl+super+shift+v", "super+shift+b"}) {
        SCOPED_TRACE(nearMiss);
        xdotool({"key", nearMiss});
        xdotool({"key", "super+shift+v"});
        ++expected;
        ASSERT_TRUE(processUntil([&] { return presses >= expected; }));
        drainEvents();
        EXPECT_EQ(presses, expected);
        expected = presses;
    }

    // Caps Lock, Num Lock and both on: still the hotkey.
    for (const QStringList& locks : {QStringList{"Caps_Lock"}, QStringList{"Num_Lock"},
                                     QStringList{"Caps_Lock", "Num_Lock"}}) {
        SCOPED_TRACE(locks.join('+').toStdString());
        for (const QString& lock : locks) {
            xdotool({"key", lock});
        }
        xdotool({"key", "super+shift+v"});
        ++expected;
        EXPECT_TRUE(processUntil([&] { return presses == expected; }));
        for (const QString& lock : locks) {
            xdotool({"key", lock});  // off again
        }
        expected = presses;
    }
}

TEST(X11HotKeyGrab, HoldingTheKeyDownIsOnePress) {
    X11HotKeyGrab grab;
    int presses = 0;
    ASSERT_EQ(grab.grab([&] { ++presses; }), HotKeyGrab::Status::Grabbed);
    // Held past the server's auto-repeat delay, which then sends more presses.
    xdotool({"keydown", "super+shift+v", "sleep", "1.5", "keyup", "v", "keyup", "super+shift"});
    drainEvents();
    EXPECT_EQ(presses, 1);
    xdotool({"key", "super+shift+v"});
    EXPECT_TRUE(processUntil([&] { return presses == 2; }));
}

TEST(X11HotKeyGrab, ACombinationHeldByAnotherProgramIsReportedAndNothingIsKept) {
    OtherClient other;
    ASSERT_TRUE(other.grabKey(X11HotKeyGrab::kModifiers));

    X11HotKeyGrab grab;
    EXPECT_EQ(grab.grab([] {}), HotKeyGrab::Status::HeldElsewhere);

    // The variants that were free are free again: another program can take them.
    EXPECT_TRUE(other.grabKey(X11HotKeyGrab::kModifiers | XCB_MOD_MASK_LOCK));
}

TEST(X11HotKeyGrab, DestroyingItReleasesTheCombination) {
    {
        X11HotKeyGrab grab;
        ASSERT_EQ(grab.grab([] {}), HotKeyGrab::Status::Grabbed);
    }
    OtherClient other;
    EXPECT_TRUE(other.grabKey(X11HotKeyGrab::kModifiers));
    EXPECT_TRUE(other.grabKey(X11HotKeyGrab::kModifiers | XCB_MOD_MASK_LOCK));
}

TEST(X11HotKeyGrab, RecognisesTheCombinationInKeyEventsOfItsOwnWindows) {
    X11HotKeyGrab grab;
    struct Case {
        quint32 scanCode;
        quint32 state;
        bool expected;
    };
    const quint32 numLock = XCB_MOD_MASK_2;  // where Xvfb's keymap puts Num_Lock
    const quint32 superShift = X11HotKeyGrab::kModifiers;
    for (const Case& c : {
             Case{55, superShift, true},
             Case{55, superShift | XCB_MOD_MASK_LOCK, true},
             Case{55, superShift | numLock | XCB_MOD_MASK_LOCK, true},
             Case{55, superShift | XCB_BUTTON_MASK_1, true},  // a mouse button held
             Case{55, XCB_MOD_MASK_4, false},
             Case{55, XCB_MOD_MASK_SHIFT, false},
             Case{55, 0, false},
             Case{55, superShift | XCB_MOD_MASK_CONTROL, false},
             Case{55, superShift | XCB_MOD_MASK_1, false},
             Case{56, superShift, false},
         }) {
        EXPECT_EQ(grab.isCombination(c.scanCode, c.state), c.expected)
            << "scan code " << c.scanCode << ", state " << c.state;
    }
}

}  // namespace
}  // namespace stashbin

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
