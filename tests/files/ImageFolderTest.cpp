/*
 * Runs ImageFolder against real folders to check which names it takes for its own, that a write
 * leaves either one complete file or nothing, and that removal spares everything else. Write
 * failures are provoked with a missing folder, a file size limit and a tiny tmpfs. The removal
 * tests share a fixture that fills the folder with own files and lookalikes and records the
 * listing; expectOnlyGone then compares the folder with that record.
 */
#include "FileTestUtil.h"
#include "ImageFolder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace stashbin {
namespace {

using testing::entries;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

// The upper case is part of the form: the same name in lower case is expected to be refused.
const QString kUuid = QStringLiteral("0123ABCD-4567-89AB-CDEF-0123456789AB");

struct NameCase {
    QString name;
    // C++ reserves final only in certain positions, so it is a valid member name here.
    bool final;
    bool temporary;
};

TEST(ImageFolderNames, OnlyTheTwoOwnFormsMatchAndNeverEachOther) {
    // Most rows are one small step away from a valid name. The stem has 36 characters; the extra
    // digit makes it 37 and chopped(1) makes it 35. The replace() row overwrites the hyphen at
    // index 8 and appends one at the end, so the hyphens are misplaced as well.
    const NameCase cases[] = {
        {kUuid + ".png", true, false},
        {"." + kUuid + ".png.part", false, true},
        {kUuid.toLower() + ".png", false, false},
        {"." + kUuid.toLower() + ".png.part", false, false},
        {kUuid + ".png.part", false, false},
        {"." + kUuid + ".png", false, false},
        {kUuid + ".PNG", false, false},
        {kUuid + ".png.bak", false, false},
        {kUuid + "0.png", false, false},
        {kUuid.chopped(1) + ".png", false, false},
        {"{" + kUuid + "}.png", false, false},
        {QString(kUuid).replace(8, 1, QStringLiteral("0")) + "-.png", false, false},
        {"x/" + kUuid + ".png", false, false},
        {"photo.png", false, false},
        {".png", false, false},
        {"", false, false},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(ImageFolder::isFinalName(c.name), c.final) << c.name.toStdString();
        EXPECT_EQ(ImageFolder::isTemporaryName(c.name), c.temporary) << c.name.toStdString();
    }
}

class ImageFolderTest : public ::testing::Test {
protected:
    // The folder is made here because writeNew does not create it: on a missing folder it fails
    // with ENOENT.
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(images()));
        ASSERT_TRUE(QDir().mkpath(outside()));
    }

    QString images() const { return root.filePath(QStringLiteral("images")); }
    QString outside() const { return root.filePath(QStringLiteral("outside")); }
    QString inImages(const QString& name) const { return images() + QLatin1Char('/') + name; }
    // Pads the number to twelve decimal digits, so own(2) is
    // 00000000-0000-0000-0000-000000000002.png. With digits only, the rule about upper case cannot
    // get in the way.
    static QString own(int n) {
        return QStringLiteral("00000000-0000-0000-0000-%1.png").arg(n, 12, 10, QLatin1Char('0'));
    }

    QTemporaryDir root;
};

TEST_F(ImageFolderTest, WriteNewLeavesOneCompletePrivateFileUnderANewName) {
    const ImageFolder folder(images());
    const QByteArray bytes(300 * 1024, '\x89');
    const ImageFolder::Written first = folder.writeNew(bytes);
    const ImageFolder::Written second = folder.writeNew(bytes);
    ASSERT_TRUE(first.ok()) << first.message(images()).toStdString();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(first.path, second.path);
    // mid() cuts by length alone; the comparison that follows proves that the part cut off was the
    // folder and its slash.
    const QString name = first.path.mid(images().size() + 1);
    EXPECT_EQ(first.path, inImages(name));
    EXPECT_TRUE(ImageFolder::isFinalName(name)) << name.toStdString();
    EXPECT_EQ(readFile(first.path), bytes);
    EXPECT_EQ(modeOf(first.path), 0600);
    // The listing includes hidden files, so a leftover temporary file, whose name starts with a
    // dot, would raise the count.
    EXPECT_EQ(entries(images()).size(), 2) << "no temporary file is left";
}

// Writes that fail part-way, caused for real: the file size limit makes
// write() fail with EFBIG after some bytes went out.
TEST_F(ImageFolderTest, WriteNewThatFailsLeavesNothing) {
    const ImageFolder missing(root.filePath(QStringLiteral("gone")));
    const ImageFolder::Written noFolder = missing.writeNew("png");
    // A missing folder shows up only here, as an errno and the name of the step that failed, not
    // as an exception from the constructor.
    EXPECT_EQ(noFolder.error, ENOENT);
    EXPECT_STREQ(noFolder.step, "open folder");
    EXPECT_TRUE(noFolder.path.isEmpty());

    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process, so it has to be ignored before the limit takes effect.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched, the old value can be restored
    // without privileges.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 1 MiB against a limit of 64 KiB.
    const ImageFolder::Written tooBig = ImageFolder(images()).writeNew(QByteArray(1 << 20, 'p'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and signal handling apply to the whole process, so both are put back before the checks
    // and the tests that follow.
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(tooBig.error, EFBIG);
    EXPECT_STREQ(tooBig.step, "write");
    EXPECT_FALSE(tooBig.diskFull());
    EXPECT_TRUE(entries(images()).isEmpty()) << entries(images()).join(' ').toStdString();
    EXPECT_TRUE(QString(tooBig.message(images())).contains(images()));
}

// A real full disk: a small tmpfs in a mount namespace of this process alone
// (gone with the process, whatever happens). Needs the right to mount.
TEST_F(ImageFolderTest, WriteNewOnAFullDiskSaysSoAndLeavesNothing) {
    // The order counts: first a namespace of its own, then all mounts made private, so that the
    // tmpfs does not propagate back to the system's mounts, and only then the mount. The first
    // call to fail stops the chain and leaves its errno for the skip message.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", QFile::encodeName(images()).constData(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    }
    const ImageFolder folder(images());
    // 1 MiB cannot fit into the 256 KiB of the tmpfs.
    const ImageFolder::Written full = folder.writeNew(QByteArray(1 << 20, 'p'));
    EXPECT_EQ(full.error, ENOSPC);
    EXPECT_TRUE(full.diskFull());
    EXPECT_TRUE(entries(images()).isEmpty());
    // Works only if the failed write gave its blocks back; a partial file left behind would still
    // fill the disk.
    EXPECT_TRUE(folder.writeNew(QByteArray(64 * 1024, 'p')).ok()) << "the space came back";
    ::umount2(QFile::encodeName(images()).constData(), MNT_DETACH);
}

// What is in the folder: ours, and what must survive every removal.
class ImageFolderContents : public ImageFolderTest {
protected:
    void SetUp() override {
        // Must come first: writeFile says nothing when it cannot open a file, so without the
        // folder the fixture would stay empty unnoticed.
        ImageFolderTest::SetUp();
        writeFile(inImages(own(1)), "named by a row");
        writeFile(inImages(own(2)), "orphan");
        writeFile(inImages("." + kUuid + ".png.part"), "half writ");
        for (const char* name : {"photo.jpg", "notes.txt", ".hidden", "0.png"}) {
            writeFile(inImages(QLatin1String(name)), "not ours");
        }
        writeFile(inImages(kUuid.toLower() + ".png"), "not ours either");
        QDir().mkpath(inImages(QStringLiteral("sub")));
        writeFile(inImages("sub/" + own(3)), "inside a subfolder");
        QDir().mkpath(inImages(own(4)));  // a directory of our name
        writeFile(outside() + "/" + own(5), "link target");
        // From own(4) to own(7) the names are valid but belong to a directory, two links and a
        // FIFO, so only a check of the file type can spare them.
        QFile::link(outside() + "/" + own(5), inImages(own(5)));
        QFile::link(outside(), inImages(own(6)));
        ::mkfifo(QFile::encodeName(inImages(own(7))).constData(), 0600);
        // Taken last, so that it covers everything created above.
        before = entries(images());
    }

    // Everything but `gone` is still there, with its bytes.
    void expectOnlyGone(const QStringList& gone) {
        QStringList expected = before;
        for (const QString& name : gone) {
            // Keeps the sorted order, so the lists compare directly. A name that was never in the
            // folder is ignored here.
            expected.removeOne(name);
        }
        EXPECT_EQ(entries(images()), expected);
        EXPECT_EQ(readFile(inImages("sub/" + own(3))), "inside a subfolder");
        EXPECT_EQ(readFile(outside() + "/" + own(5)), "link target");
        EXPECT_EQ(readFile(inImages(QStringLiteral("photo.jpg"))), "not ours");
    }

    QStringList before;
};

TEST_F(ImageFolderContents, SweepRemovesOnlyTemporaryAndUnnamedOwnFiles) {
    // Kept by name: a row written under another spelling of the home folder.
    const int removed = ImageFolder(images()).sweep({"/old/home/.stashbin/images/" + own(1)});
    // The orphan own(2) and the temporary file; own(1) stays because its name matches, although
    // the folder in the given path differs.
    EXPECT_EQ(removed, 2);
    expectOnlyGone({own(2), "." + kUuid + ".png.part"});

    EXPECT_EQ(ImageFolder(root.filePath(QStringLiteral("gone"))).sweep({}), 0);
}

TEST_F(ImageFolderContents, RemoveOwnedTouchesOnlyOwnRegularFilesDirectlyInsideByName) {
    const ImageFolder folder(images());
    // The last entry is a bare name: a file called that does lie in the folder, but without a
    // folder part it is refused.
    const QString notRemoved[] = {
        inImages(QStringLiteral("photo.jpg")),
        inImages("sub/" + own(3)),
        inImages(own(4)),
        inImages(own(5)),
        inImages(own(6)),
        inImages(own(7)),
        outside() + "/" + own(5),
        own(1),
    };
    for (const QString& path : notRemoved) {
        EXPECT_FALSE(folder.removeOwned(path)) << path.toStdString();
    }
    // A false result alone would not prove that nothing was deleted, so the folder is compared
    // too.
    expectOnlyGone({});
    EXPECT_TRUE(folder.removeOwned(inImages(own(2))));
    EXPECT_TRUE(folder.removeOwned(inImages("." + kUuid + ".png.part")));
    EXPECT_FALSE(folder.removeOwned(inImages(own(2)))) << "already gone";
    // A row written before the home folder moved names the file of the same
    // name in the folder as it is now.
    EXPECT_TRUE(folder.removeOwned("/old/home/.stashbin/images/" + own(1)));
    // The record from SetUp is not updated in between, so this list names all files removed since
    // the start.
    expectOnlyGone({own(1), own(2), "." + kUuid + ".png.part"});
}

}  // namespace
}  // namespace stashbin
