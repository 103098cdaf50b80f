// The frontmost application as X11FrontmostApp reads it, against a real X
// server without a window manager: the tests play the window manager's part
// by setting _NET_ACTIVE_WINDOW on the root window themselves.

#include "X11FrontmostApp.h"

#include "XcbReply.h"

#include <QFile>

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <string_view>

namespace stashbin {
namespace {

class X11FrontmostAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        int screenNumber = 0;
        connection = xcb_connect(nullptr, &screenNumber);
        ASSERT_EQ(xcb_connection_has_error(connection), 0) << "needs an X display";
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber; ++i) {
            xcb_screen_next(&it);
        }
        root = it.data->root;
        netActiveWindow = atom("_NET_ACTIVE_WINDOW");
        netWmPid = atom("_NET_WM_PID");
        xcb_delete_property(connection, root, netActiveWindow);
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                            XCB_CURRENT_TIME);
        frontmost.emplace(connection, root);
    }

    void TearDown() override {
        frontmost.reset();
        xcb_disconnect(connection);
    }

    xcb_atom_t atom(std::string_view name) {
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_window_t window(xcb_window_t parent, bool map) {
        const xcb_window_t id = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, id, parent, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (map) {
            xcb_map_window(connection, id);
        }
        return id;
    }

    void setClass(xcb_window_t w, std::string_view instanceAndClass) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(instanceAndClass.size()),
                            instanceAndClass.data());
    }

    void setPid(xcb_window_t w, std::uint32_t pid) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, netWmPid, XCB_ATOM_CARDINAL, 32,
                            1, &pid);
    }

    void activate(xcb_window_t w) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, netActiveWindow,
                            XCB_ATOM_WINDOW, 32, 1, &w);
    }

    // Sends everything queued and waits until the server has handled it.
    void sync() {
        free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    std::optional<QString> name() {
        sync();
        return frontmost->name();
    }

    // No X error may reach the connection's event queue: the reader takes
    // every error of its own requests.
    void expectNoErrorEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const XcbReply<xcb_generic_event_t> owned(event);
            EXPECT_NE(event->response_type, 0) << "an X error escaped";
        }
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t netActiveWindow = XCB_ATOM_NONE;
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
    std::optional<X11FrontmostApp> frontmost;
};

TEST_F(X11FrontmostAppTest, ActiveWindowNamesItsClass) {
    const xcb_window_t w = window(root, false);
    setClass(w, std::string_view("xterm\0XTerm\0", 12));
    setPid(w, static_cast<std::uint32_t>(getpid()));
    activate(w);
    EXPECT_EQ(name(), QStringLiteral("XTerm"));
    // Any window may leave out the last NUL; the class is read within the
    // value (a parser that looks for the NUL reads past it, which the
    // sanitizer pass reports).
    setClass(w, std::string_view("xterm\0XTerm", 11));
    EXPECT_EQ(name(), QStringLiteral("XTerm"));
    expectNoErrorEvents();
}

TEST_F(X11FrontmostAppTest, WithoutAClassTheProcessNameOfItsPidIsUsed) {
    QFile comm(QStringLiteral("/proc/self/comm"));
    ASSERT_TRUE(comm.open(QIODevice::ReadOnly));
    const QString self = QString::fromUtf8(comm.readAll()).trimmed();

    const xcb_window_t w = window(root, false);
    setPid(w, static_cast<std::uint32_t>(getpid()));
    activate(w);
    EXPECT_EQ(name(), self);

    // A class without its second string counts as no class.
    setClass(w, std::string_view("only-instance", 13));
    EXPECT_EQ(name(), self);
    expectNoErrorEvents();
}

TEST_F(X11FrontmostAppTest, AbsentWhenNothingNamesTheApplication) {
    const xcb_window_t bare = window(root, false);
    const xcb_window_t gone = window(root, false);
    const xcb_window_t deadPid = window(root, false);
    setClass(gone, std::string_view("a\0B\0", 4));
    setPid(deadPid, 0x7ffffffe);  // above pid_max: no such process
    xcb_destroy_window(connection, gone);

    for (xcb_window_t w : {xcb_window_t{XCB_WINDOW_NONE}, bare, gone, deadPid}) {
        activate(w);
        EXPECT_EQ(name(), std::nullopt) << "window " << w;
    }
    expectNoErrorEvents();
}

TEST_F(X11FrontmostAppTest, WithoutWindowManagerTheFocusOwnerIsWalkedUp) {
    const xcb_window_t top = window(root, true);
    const xcb_window_t child = window(top, true);
    setClass(top, std::string_view("editor\0Editor\0", 14));
    sync();
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, child, XCB_CURRENT_TIME);
    EXPECT_EQ(name(), QStringLiteral("Editor"));

    // The focus on a window whose ancestors have no class, or on the root.
    const xcb_window_t anonymous = window(root, true);
    sync();
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, anonymous, XCB_CURRENT_TIME);
    EXPECT_EQ(name(), std::nullopt);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                        XCB_CURRENT_TIME);
    EXPECT_EQ(name(), std::nullopt);
    expectNoErrorEvents();
}

}  // namespace
}  // namespace stashbin
