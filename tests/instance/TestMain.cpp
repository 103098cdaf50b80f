#include <QCoreApplication>

#include <gtest/gtest.h>

// The instance's pieces are tested with an application object, so that the
// server's sockets and the signal notifier have an event loop.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
