#include <QCoreApplication>

#include <gtest/gtest.h>

// The history service posts its results to the thread that made it, so its
// tests run with an application object.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
