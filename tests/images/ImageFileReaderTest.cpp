// The image file reader against real files, links, FIFOs and directories in a
// temporary images directory.

#include "ImageFileReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace stashbin;
using Failure = ImageFileReader::Failure;

namespace {

// Gives each test a fresh temporary root holding images/ with a subdirectory sub/. Where the
// reader is pointed at images(), a file written straight into the root lies outside its directory.
// Tests build paths with inImages(), fill them with write() and link(), then compare what read()
// and stat() report.
class ImageFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.isValid());
        ASSERT_TRUE(QDir(root_.path()).mkpath(QStringLiteral("images/sub")));
    }

    QString images() const { return root_.path() + QStringLiteral("/images"); }
    QString inImages(const QString& name) const { return images() + QLatin1Char('/') + name; }
    // Creates or truncates the file and returns its path, so a caller can create and name it in
    // one expression. The bytes are flushed at the latest when the local QFile is destroyed on
    // return.
    QString write(const QString& path, const QByteArray& bytes) const {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
        return path;
    }
    static void link(const QString& target, const QString& at) {
        ASSERT_EQ(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }

    // Runs `read` on a thread of its own and fails the test instead of hanging
    // when it does not return within a wide bound.
    static ImageFileReader::Result readWithin(const ImageFileReader& reader,
                                              const std::optional<QString>& path) {
        // The detached thread and this function share ownership of the task, and the lambda holds
        // copies of the reader and the path, so nothing the thread uses depends on this stack
        // frame.
        auto task = std::make_shared<std::packaged_task<ImageFileReader::Result()>>(
            [reader, path] { return reader.read(path); });
        // Unlike a future from std::async, this one does not wait in its destructor, so the
        // timeout below can take effect.
        std::future<ImageFileReader::Result> result = task->get_future();
        std::thread([task] { (*task)(); }).detach();
        if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "read() blocked on " << path.value_or(QString()).toStdString();
            std::_Exit(1);  // the blocked thread cannot be joined
        }
        return result.get();
    }

    QTemporaryDir root_;
};

TEST_F(ImageFileReaderTest, ReadsOnlyRegularFilesDirectlyInsideTheImagesDirectoryByName) {
    // The explicit length is 8 bytes up to the second \n plus 22 bytes of text, which leaves out
    // the terminating zero of the literal.
    const QByteArray png("\x89PNG\r\n\x1a\n not really, but bytes", 30);
    write(inImages(QStringLiteral("A.png")), png);
    write(root_.path() + QStringLiteral("/outside.png"), png);
    write(inImages(QStringLiteral("sub/nested.png")), png);
    link(inImages(QStringLiteral("A.png")), inImages(QStringLiteral("to-sibling.png")));
    link(QStringLiteral("/dev/zero"), inImages(QStringLiteral("to-zero.png")));
    link(root_.path() + QStringLiteral("/outside.png"), inImages(QStringLiteral("to-outside.png")));
    // Opening a FIFO for reading without a writer normally blocks, which is the kind of hang
    // readWithin() guards against.
    ASSERT_EQ(::mkfifo(QFile::encodeName(inImages(QStringLiteral("fifo.png"))).constData(), 0600),
              0);
    ASSERT_TRUE(QDir(images()).mkdir(QStringLiteral("dir.png")));

    struct Case {
        const char* what;
        std::optional<QString> path;
        Failure expected;
    };
    // Worked examples: /home/moved-away/.stashbin/images/A.png is reduced to A.png, which exists
    // in images(), so it reads. ../outside.png is reduced to outside.png, which exists in the root
    // but not in images(), so it is missing. images/A.png is refused although A.png exists,
    // because the path is relative.
    const Case cases[] = {
        {"a file of the history", inImages(QStringLiteral("A.png")), Failure::none},
        {"the same, spelled with ./ and //", images() + QStringLiteral("/.//A.png"), Failure::none},
        {"no path", std::nullopt, Failure::noPath},
        {"an empty path", QString(), Failure::noPath},
        {"the same under the folder's old place",
         QStringLiteral("/home/moved-away/.stashbin/images/A.png"), Failure::none},
        // Only the file name counts: nothing outside the directory is opened.
        {"/dev/zero", QStringLiteral("/dev/zero"), Failure::missing},
        {"a file beside the images directory", root_.path() + QStringLiteral("/outside.png"),
         Failure::missing},
        {"climbing out with ..", inImages(QStringLiteral("../outside.png")), Failure::missing},
        {"a file in a subdirectory", inImages(QStringLiteral("sub/nested.png")), Failure::missing},
        {"a relative path", QStringLiteral("images/A.png"), Failure::outsideDirectory},
        {"the images directory itself", images() + QStringLiteral("/."), Failure::outsideDirectory},
        {"a link to a file beside it", inImages(QStringLiteral("to-sibling.png")),
         Failure::notRegularFile},
        {"a link to /dev/zero", inImages(QStringLiteral("to-zero.png")), Failure::notRegularFile},
        {"a link out of the directory", inImages(QStringLiteral("to-outside.png")),
         Failure::notRegularFile},
        {"a FIFO without a writer", inImages(QStringLiteral("fifo.png")), Failure::notRegularFile},
        {"a directory", inImages(QStringLiteral("dir.png")), Failure::notRegularFile},
        {"a missing file", inImages(QStringLiteral("gone.png")), Failure::missing},
    };
    const ImageFileReader reader(images());
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        const ImageFileReader::Result result = readWithin(reader, each.path);
        EXPECT_EQ(result.failure, each.expected) << ImageFileReader::describe(result.failure);
        if (each.expected == Failure::none) {
            EXPECT_EQ(result.bytes, png);
            EXPECT_EQ(result.stamp.size, png.size());
        } else {
            EXPECT_TRUE(result.bytes.isEmpty());
        }
        // stat() must reach the same verdict as read(), and it hands over no bytes even when it
        // succeeds.
        EXPECT_EQ(reader.stat(each.path).failure, each.expected);
        EXPECT_TRUE(reader.stat(each.path).bytes.isEmpty());
    }
}

TEST_F(ImageFileReaderTest, SizeCapIsInclusiveAndAppliesToStatToo) {
    // With a cap of 100, a file of 100 bytes is read whole and one of 101 is refused by both
    // calls.
    const ImageFileReader reader(images(), 100);
    const QString exact = write(inImages(QStringLiteral("exact.png")), QByteArray(100, 'x'));
    const QString over = write(inImages(QStringLiteral("over.png")), QByteArray(101, 'x'));
    const QString empty = write(inImages(QStringLiteral("empty.png")), {});
    EXPECT_EQ(reader.read(exact).bytes.size(), 100);
    EXPECT_EQ(reader.read(over).failure, Failure::tooLarge);
    EXPECT_EQ(reader.stat(over).failure, Failure::tooLarge);
    // An empty file is a success with no bytes, so callers have to look at the failure, not at the
    // byte count, to tell the two apart.
    EXPECT_TRUE(reader.read(empty).ok());
    EXPECT_TRUE(reader.read(empty).bytes.isEmpty());
}

TEST_F(ImageFileReaderTest, ImagesDirectoryMayBeALinkAndMayBeMissing) {
    // Data moved to another disk and linked back: the user's choice, followed.
    const QString elsewhere = root_.path() + QStringLiteral("/other-disk");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    write(elsewhere + QStringLiteral("/B.png"), "bytes");
    const QString linked = root_.path() + QStringLiteral("/linked-images");
    link(elsewhere, linked);
    // A link is followed when it is the configured directory itself, whereas a link as the last
    // component inside the directory is refused as notRegularFile.
    EXPECT_EQ(ImageFileReader(linked).read(linked + QStringLiteral("/B.png")).bytes, "bytes");
    // A row naming the link's target finds the same file.
    EXPECT_EQ(ImageFileReader(linked).read(elsewhere + QStringLiteral("/B.png")).bytes, "bytes");

    const QString none = root_.path() + QStringLiteral("/no-images");
    EXPECT_EQ(ImageFileReader(none).read(none + QStringLiteral("/B.png")).failure,
              Failure::missing);
}

TEST_F(ImageFileReaderTest, StampChangesWhenTheFileIsReplaced) {
    const ImageFileReader reader(images());
    const QString path = write(inImages(QStringLiteral("C.png")), "first");
    const ImageFileReader::Stamp first = reader.stat(path).stamp;
    EXPECT_EQ(reader.stat(path).stamp, first);
    // The new content is written under another name and moved over the path, so the path ends up
    // at a different file. The sizes differ as well, 5 bytes against 14, so the test need not rely
    // on timestamp resolution.
    write(inImages(QStringLiteral("C.tmp")), "second, longer");
    ASSERT_EQ(::rename(QFile::encodeName(inImages(QStringLiteral("C.tmp"))).constData(),
                       QFile::encodeName(path).constData()),
              0);
    EXPECT_NE(reader.stat(path).stamp, first);
}

TEST_F(ImageFileReaderTest, UnreadableFileIsRefused) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their mode";
    }
    const QString path = write(inImages(QStringLiteral("locked.png")), "secret");
    // Mode 0 takes reading away from the owner too, while the file still exists, so the result is
    // unreadable and not missing.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    EXPECT_EQ(ImageFileReader(images()).read(path).failure, Failure::unreadable);
}

}  // namespace
