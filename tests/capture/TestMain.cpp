#include <QCoreApplication>

#include <gtest/gtest.h>

// Unit tests of the capture run with an application object, so that timers
// have an event loop and Qt finds its image plugins.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
