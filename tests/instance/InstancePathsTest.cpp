/*
 * Checks how InstancePaths::forDataDirectory() picks a private directory and names a lock file and
 * a socket in it for a given data directory. The fixture's paths() helper converts between QString
 * and the byte strings of the interface, supplies a temporary fallback directory and keeps the
 * error text in error_. Every call overwrites that text, so it has to be examined before the next
 * call. The tests cover creation, equal and different names, the fallback, tightening of
 * permissions and refusal.
 */
#include "InstancePaths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashbin {
namespace {

// lstat() looks at the path itself, so a symbolic link would not be followed. The mask drops the
// file type and keeps the permission and special bits: 040700 becomes 0700.
mode_t modeOf(const QString& path) {
    struct stat status{};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

// The paths as the application names files: QString in, QString out.
struct Found {
    QString directory;
    QString lockFile;
    QString socket;
};

class InstancePathsTest : public ::testing::Test {
protected:
    std::optional<Found> paths(const QString& data, const QString& runtime) {
        std::string error;
        const auto found = InstancePaths::forDataDirectory(
            QFile::encodeName(data).toStdString(), QFile::encodeName(runtime).toStdString(),
            QFile::encodeName(fallback()).toStdString(), &error);
        error_ = QString::fromStdString(error);
        if (!found) {
            return std::nullopt;
        }
        return Found{QFile::decodeName(found->directory.c_str()),
                     QFile::decodeName(found->lockFile.c_str()),
                     QFile::decodeName(found->socket.c_str())};
    }
    QString fallback() const { return temp_.path() + "/tmp"; }
    QString runtime() const { return temp_.path() + "/run"; }

    // No stashbin directory is made in the runtime directory here; the code under test has to
    // create it unless a test puts something there first.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(runtime()));
        ASSERT_TRUE(QDir().mkpath(fallback()));
        ASSERT_TRUE(QDir().mkpath(temp_.path() + "/home/.stashbin"));
    }

    QTemporaryDir temp_;
    QString error_;
};

TEST_F(InstancePathsTest, PrivateDirectoryInTheRuntimeDirectory) {
    const auto found = paths(temp_.path() + "/home/.stashbin", runtime());
    ASSERT_TRUE(found) << error_.toStdString();
    EXPECT_EQ(found->directory, runtime() + "/stashbin");
    EXPECT_EQ(modeOf(found->directory), 0700u);
    EXPECT_TRUE(found->socket.startsWith(found->directory + "/"));
    EXPECT_TRUE(found->lockFile.startsWith(found->directory + "/"));
    EXPECT_NE(found->socket, found->lockFile);
}

TEST_F(InstancePathsTest, SameDataDirectoryHowEverSpelledSameNamesOtherwiseDifferent) {
    const QString data = temp_.path() + "/home/.stashbin";
    ASSERT_TRUE(QFile::link(temp_.path() + "/home", temp_.path() + "/link"));
    const auto plain = paths(data, runtime());
    ASSERT_TRUE(plain);
    // No x exists, so realpath() on the second spelling would fail, and the third goes through a
    // link. All three have to yield the names of the plain path.
    for (const QString& spelling :
         {data + "/", temp_.path() + "/home/./x/../.stashbin", temp_.path() + "/link/.stashbin"}) {
        const auto other = paths(spelling, runtime());
        ASSERT_TRUE(other) << spelling.toStdString();
        EXPECT_EQ(other->socket, plain->socket) << spelling.toStdString();
        EXPECT_EQ(other->lockFile, plain->lockFile) << spelling.toStdString();
    }
    // A data directory that does not exist yet, and another home.
    const auto missing = paths(temp_.path() + "/other/.stashbin", runtime());
    ASSERT_TRUE(missing);
    EXPECT_NE(missing->socket, plain->socket);
    // Asking again must give the same names, also while the data directory does not exist.
    EXPECT_EQ(paths(temp_.path() + "/other/.stashbin", runtime())->socket, missing->socket);
}

TEST_F(InstancePathsTest, FallsBackToAPerUserDirectory) {
    const QString expected = fallback() + "/stashbin-" + QString::number(::getuid());
    // A Unix socket address holds about 108 bytes of path on Linux, so a component of 120
    // characters cannot fit whatever precedes it.
    const QString tooLong = temp_.path() + "/" + QString(120, 'r');
    for (const QString& unusable : {QString(), QStringLiteral("relative/run"), tooLong}) {
        const auto found = paths(temp_.path() + "/home/.stashbin", unusable);
        ASSERT_TRUE(found) << unusable.toStdString() << ": " << error_.toStdString();
        EXPECT_EQ(found->directory, expected) << unusable.toStdString();
        // The first round finds no such directory and has it created; the later two must accept
        // the one already there.
        EXPECT_EQ(modeOf(expected), 0700u);
    }
}

TEST_F(InstancePathsTest, TightensAnOpenDirectoryOfOurs) {
    ASSERT_TRUE(QDir().mkpath(runtime() + "/stashbin"));
    ASSERT_EQ(::chmod(QFile::encodeName(runtime() + "/stashbin").constData(), 0777), 0);
    ASSERT_TRUE(paths(temp_.path() + "/home/.stashbin", runtime())) << error_.toStdString();
    EXPECT_EQ(modeOf(runtime() + "/stashbin"), 0700u);
}

TEST_F(InstancePathsTest, RefusesWhatIsNotAPrivateDirectory) {
    // A symbolic link to a directory someone else could have prepared.
    ASSERT_TRUE(QDir().mkpath(temp_.path() + "/elsewhere"));
    ASSERT_TRUE(QFile::link(temp_.path() + "/elsewhere", runtime() + "/stashbin"));
    // The target is a real directory of the same user, so it is the link itself that is refused.
    EXPECT_FALSE(paths(temp_.path() + "/home/.stashbin", runtime()));
    EXPECT_TRUE(error_.contains(runtime() + "/stashbin")) << error_.toStdString();

    // A plain file in the way.
    const QString fileRuntime = temp_.path() + "/run2";
    // The link still occupies the name in the first runtime directory, so this case needs one of
    // its own.
    ASSERT_TRUE(QDir().mkpath(fileRuntime));
    QFile file(fileRuntime + "/stashbin");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(paths(temp_.path() + "/home/.stashbin", fileRuntime));
    EXPECT_TRUE(error_.contains("not a directory")) << error_.toStdString();

    // A directory of another user (only root can make one here).
    if (::getuid() == 0) {
        const QString foreignRuntime = temp_.path() + "/run3";
        ASSERT_TRUE(QDir().mkpath(foreignRuntime + "/stashbin"));
        ASSERT_EQ(
            ::chown(QFile::encodeName(foreignRuntime + "/stashbin").constData(), 65534, 65534), 0);
        EXPECT_FALSE(paths(temp_.path() + "/home/.stashbin", foreignRuntime));
        EXPECT_TRUE(error_.contains("another user")) << error_.toStdString();
    }

    // A runtime directory where nothing can be created.
    EXPECT_FALSE(paths(temp_.path() + "/home/.stashbin", temp_.path() + "/missing/run"));
    // An absolute path of usable length in which creation fails gives an error and not the
    // fallback.
    EXPECT_TRUE(error_.contains("cannot create")) << error_.toStdString();
}

}  // namespace
}  // namespace stashbin
