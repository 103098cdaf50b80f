#include <QCoreApplication>

#include <gtest/gtest.h>

// The watch needs an event loop: the tests run with an application object.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
