// QtPasteboard against a real X server, with xclip as the other program:
// what other programs get from what it writes.

#include "QtPasteboard.h"

#include "TestImages.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace stashbin {
namespace {

class QtPasteboardTest : public ::testing::Test {
protected:
    // Runs the event loop (never blocking it: the other program may be
    // asking us for our clipboard) until `done` or the timeout.
    static bool runUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
        QTimer wake;
        wake.start(20);
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return done();
    }

    // What another program reads from the CLIPBOARD (or `selection`) as
    // `target`; nullopt when xclip fails (nobody owns it, or the target is
    // not offered).
    static std::optional<QByteArray> xclipReads(
        const QString& target, const QString& selection = QStringLiteral("clipboard")) {
        QProcess reader;
        reader.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                               selection, QStringLiteral("-t"), target});
        // Serve our own clipboard while it reads: never waitForFinished here.
        if (!runUntil([&] { return reader.state() == QProcess::NotRunning; })) {
            reader.kill();
            reader.waitForFinished();
            return std::nullopt;
        }
        if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
            return std::nullopt;
        }
        return reader.readAllStandardOutput();
    }

    static QStringList offeredTargets() {
        return QString::fromLatin1(xclipReads(QStringLiteral("TARGETS")).value_or(QByteArray()))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QtPasteboard pasteboard{QGuiApplication::clipboard()};
};

TEST_F(QtPasteboardTest, WritesExactlyTheOneTypeGiven) {
    pasteboard.writeText(QStringLiteral("héllo wörld"));
    EXPECT_EQ(xclipReads(QStringLiteral("UTF8_STRING")), QStringLiteral("héllo wörld").toUtf8());
    EXPECT_FALSE(offeredTargets().contains(QStringLiteral("image/png")));

    const QByteArray png = testing::encoded(testing::patternImage(8, 8, 1), "png");
    pasteboard.writeImage(png, kMimePng);
    EXPECT_EQ(xclipReads(QStringLiteral("image/png")), png) << "served as given, not re-encoded";
    const QStringList targets = offeredTargets();
    EXPECT_TRUE(targets.contains(QStringLiteral("image/png")));
    for (const char* other : {"UTF8_STRING", "text/plain", "image/tiff", "image/bmp"}) {
        EXPECT_FALSE(targets.contains(QLatin1String(other))) << other;
    }

    pasteboard.clear();
    EXPECT_EQ(xclipReads(QStringLiteral("image/png")), std::nullopt);
}

// Copied files: each list under its type, byte for byte, so that a file
// manager pastes the files, and their paths under the text types.
TEST_F(QtPasteboardTest, FilesAreServedAsListsAndTheirPathsAsText) {
    const QByteArray uriList("file:///tmp/Gr%C3%BC%C3%9Fe.txt\r\nfile:///tmp/b/\r\n");
    const QByteArray gnome("copy\nfile:///tmp/Gr%C3%BC%C3%9Fe.txt\nfile:///tmp/b/");
    const QString paths = QStringLiteral("/tmp/Grüße.txt\n/tmp/b/");
    ASSERT_TRUE(pasteboard.writeFiles(uriList, gnome, paths));
    EXPECT_EQ(xclipReads(QStringLiteral("text/uri-list")), uriList);
    EXPECT_EQ(xclipReads(QStringLiteral("x-special/gnome-copied-files")), gnome);
    // The text targets Qt offers for a text (as writeText()).
    for (const char* target : {"UTF8_STRING", "text/plain"}) {
        EXPECT_EQ(xclipReads(QLatin1String(target)), paths.toUtf8()) << target;
    }
    EXPECT_EQ(xclipReads(QStringLiteral("STRING")), paths.toLatin1());
    EXPECT_FALSE(offeredTargets().contains(QStringLiteral("image/png")));
}

TEST_F(QtPasteboardTest, PrimaryIsWrittenApartFromTheClipboard) {
    pasteboard.writeText(QStringLiteral("on the clipboard"));
    const std::uint64_t changes = pasteboard.changeCount();
    ASSERT_TRUE(pasteboard.writePrimaryText(QStringLiteral("für PRIMARY")));
    EXPECT_EQ(xclipReads(QStringLiteral("UTF8_STRING"), QStringLiteral("primary")),
              QStringLiteral("für PRIMARY").toUtf8());
    EXPECT_EQ(xclipReads(QStringLiteral("UTF8_STRING")), QByteArray("on the clipboard"));
    EXPECT_EQ(pasteboard.changeCount(), changes) << "PRIMARY is no change of the clipboard";
}

}  // namespace
}  // namespace stashbin
