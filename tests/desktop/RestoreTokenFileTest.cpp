// The restore token's file: what load() takes from it, and that store()
// replaces it atomically with a private file, leaving nothing beside it.
#include "RestoreTokenFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace stashbin {
namespace {

class RestoreTokenFileTest : public ::testing::Test {
protected:
    void write(const QByteArray& bytes) {
        QFile file(tokens.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // The files in the directory, by name.
    QStringList files() const {
        return QDir(directory.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    mode_t modeOf(const QString& path) const {
        struct stat info{};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        return info.st_mode & 07777;
    }

    QTemporaryDir directory;
    RestoreTokenFile tokens{directory.path()};
};

TEST_F(RestoreTokenFileTest, LoadTakesOneLineOfUtf8Text) {
    EXPECT_EQ(tokens.load(), QString()) << "no file";
    const struct {
        QByteArray bytes;
        QString token;
    } cases[] = {
        {"9a1f0c52-7d1e-4c7a-9c55-3b1f2f0a8e11\n", "9a1f0c52-7d1e-4c7a-9c55-3b1f2f0a8e11"},
        {"  spaced token \n\n", "spaced token"},
        {"", ""},
        {"two\nlines\n", ""},
        {"not \xff\xfe UTF-8", ""},
        {QByteArray("nul\0inside", 10), ""},
        {QByteArray(5000, 'a'), ""},
    };
    for (const auto& c : cases) {
        write(c.bytes);
        EXPECT_EQ(tokens.load(), c.token) << c.bytes.left(40).toStdString();
    }
}

TEST_F(RestoreTokenFileTest, StoreReplacesTheFileWithAPrivateOneWhateverTheUmask) {
    write("old token\n");
    ASSERT_TRUE(QFile::setPermissions(
        tokens.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const mode_t umask = ::umask(0);
    QString error;
    const bool stored = tokens.store(QStringLiteral("new token"), &error);
    ::umask(umask);
    ASSERT_TRUE(stored) << error.toStdString();
    EXPECT_EQ(tokens.load(), QStringLiteral("new token"));
    EXPECT_EQ(modeOf(tokens.path()), mode_t{0600});
    EXPECT_EQ(files(), QStringList{QString::fromLatin1(RestoreTokenFile::kFileName)});

    ASSERT_TRUE(tokens.clear(&error)) << error.toStdString();
    EXPECT_TRUE(files().isEmpty());
    EXPECT_TRUE(tokens.clear(&error)) << "a missing file is no error: " << error.toStdString();
}

TEST_F(RestoreTokenFileTest, AFailedStoreSaysWhyAndLeavesWhatWasThere) {
    // Something that is no file in its place: the rename fails, root or not.
    ASSERT_TRUE(QDir(directory.path()).mkdir(QString::fromLatin1(RestoreTokenFile::kFileName)));
    QString error;
    EXPECT_FALSE(tokens.store(QStringLiteral("token"), &error));
    EXPECT_TRUE(error.contains(tokens.path())) << error.toStdString();
    EXPECT_TRUE(QFileInfo(tokens.path()).isDir());
    EXPECT_EQ(files(), QStringList{QString::fromLatin1(RestoreTokenFile::kFileName)})
        << "the new file was left beside it";

    RestoreTokenFile nowhere(directory.path() + QStringLiteral("/missing"));
    error.clear();
    EXPECT_FALSE(nowhere.store(QStringLiteral("token"), &error));
    EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace stashbin
