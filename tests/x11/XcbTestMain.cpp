#include <QByteArray>
#include <QGuiApplication>

#include <gtest/gtest.h>

// The tests that write to the clipboard through Qt run with an application on
// Qt's X11 platform, on the X display (XWayland in a Wayland session): Qt
// serves what they write from this thread's events, which the tests run while
// another program reads.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
