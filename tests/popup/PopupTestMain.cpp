#include <QCoreApplication>

#include <gtest/gtest.h>

// The popup's logic tests run with an application object: the history
// service's signals reach the state as queued events.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
