/*
 * Raises real signals in the test process and checks what TerminationSignals turns them into.
 * Signal actions belong to the whole process, so the one for SIGHUP is saved first and put back at
 * the end. The object under test lives in an inner scope and is gone by then.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <csignal>

namespace stashbin {
namespace {

TEST(TerminationSignalsTest, ArrivesAsOneQtSignalAndIgnoredOnesStayIgnored) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before{};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    {
        TerminationSignals termination;
        ASSERT_TRUE(termination.isActive());
        QSignalSpy spy(&termination, &TerminationSignals::received);

        ::raise(SIGHUP);  // ignored before, so ignored still
        QCoreApplication::processEvents();
        EXPECT_FALSE(spy.wait(200));

        ::raise(SIGTERM);
        ::raise(SIGINT);
        ASSERT_TRUE(spy.wait(5000));
        QCoreApplication::processEvents();
        // Two signals were raised, yet one is delivered, and it carries the first of them,
        // SIGTERM.
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);

        // After the first delivery the default effect is back.
        struct sigaction now{};
        ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
    ::sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace stashbin
