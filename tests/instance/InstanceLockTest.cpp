/*
 * Checks who gets a lock file when several InstanceLock objects, or a live and a dead process,
 * compete for the same path. Acquired, HeldByAnother and Failed are the outcomes told apart. Each
 * test uses a temporary directory of its own, so the tests share no lock file.
 */
#include "InstanceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stashbin {
namespace {

using State = InstanceLock::State;

TEST(InstanceLockTest, OneHolderAtATimeAndReleasedWithItsOwner) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/x.lock";
    {
        InstanceLock first(path);
        ASSERT_EQ(first.tryAcquire(), State::Acquired);
        // The lock excludes a second object even within one process, and the holder it reports is
        // then this very process.
        InstanceLock second(path);
        EXPECT_EQ(second.tryAcquire(), State::HeldByAnother);
        EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
    }
    EXPECT_FALSE(QFile::exists(path));
    InstanceLock third(path);
    EXPECT_EQ(third.tryAcquire(), State::Acquired);
}

TEST(InstanceLockTest, TakesOverTheLockOfAProcessThatDied) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/x.lock";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dies holding the lock, as a killed instance does: no destructor runs.
        InstanceLock lock(path);
        ::_exit(lock.tryAcquire() == State::Acquired ? 0 : 1);
    }
    int status = 0;
    // Reaping the child matters: until then its pid would still exist as a zombie and could pass
    // for a living holder.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(QFile::exists(path));

    InstanceLock lock(path);
    EXPECT_EQ(lock.tryAcquire(), State::Acquired);
}

TEST(InstanceLockTest, ALiveHolderKeepsItHoweverOld) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/x.lock";
    InstanceLock holder(path);
    ASSERT_EQ(holder.tryAcquire(), State::Acquired);
    // An old modification time does not make it stale.
    QFile file(path);
    // ReadWrite keeps the content, whereas WriteOnly alone would truncate the holder's lock file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-30),
                                 QFileDevice::FileModificationTime));
    file.close();
    InstanceLock other(path);
    EXPECT_EQ(other.tryAcquire(), State::HeldByAnother);
}

TEST(InstanceLockTest, UnwritableDirectoryFails) {
    QTemporaryDir dir;
    InstanceLock lock(dir.path() + "/missing/x.lock");
    // A lock file that cannot be created gives Failed, not HeldByAnother.
    EXPECT_EQ(lock.tryAcquire(), State::Failed);
    EXPECT_TRUE(lock.errorText().contains(dir.path() + "/missing/x.lock"));
}

}  // namespace
}  // namespace stashbin
