/*
 * Checks on a real file system which modes DataDirectory sets, what it refuses, and which files
 * ClipboardStore::clearAll deletes when the folders are links. Each test lays out its own tree
 * below a fresh temporary home, runs the constructor or a store on it, then compares permission
 * bits, contents and listings. Own and foreign files lie side by side, so a change that reaches
 * too far fails a test just as a missing one does. Modes are set only after the files are written,
 * because creating a file gives it a mode that depends on the umask.
 */
#include "ClipItem.h"
#include "ClipboardStore.h"
#include "DataDirectory.h"
#include "FileTestUtil.h"
#include "ImageFolder.h"
#include "StoreError.h"

#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

namespace stashbin {
namespace {

using testing::entries;
using testing::modeOf;
using testing::readFile;
using testing::setMode;
using testing::writeFile;

const QString kOwn = QStringLiteral("0123ABCD-4567-89AB-CDEF-0123456789AB.png");
// Ends in AC where kOwn ends in AB, so the two stand for different images and not for two stages
// of one.
const QString kOwnTemporary = QStringLiteral(".0123ABCD-4567-89AB-CDEF-0123456789AC.png.part");

class DataDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // Only builds the path and creates nothing: each test decides whether a folder, a link or
    // nothing at all is there.
    QString data() const { return home.filePath(QStringLiteral(".stashbin")); }
    QString inData(const QString& name) const { return data() + QLatin1Char('/') + name; }

    QTemporaryDir home;
};

TEST_F(DataDirectoryTest, CreatesWhatIsMissingPrivate) {
    // Neither a nor b exists yet, so the parents must be created too, and the expected path has
    // "b/.." resolved away.
    const DataDirectory directory(home.filePath(QStringLiteral("a/b/../.stashbin")));
    EXPECT_EQ(directory.path(), home.filePath(QStringLiteral("a/.stashbin")));
    EXPECT_EQ(modeOf(directory.path()), 0700);
    EXPECT_EQ(modeOf(directory.imagesPath()), 0700);
    EXPECT_EQ(modeOf(directory.databasePath()), 0600);
    // readFile also returns an empty array when it cannot open the file; the mode check above,
    // which would see -1 for a missing file, is what proves that the database file exists.
    EXPECT_EQ(readFile(directory.databasePath()), QByteArray());
}

TEST_F(DataDirectoryTest, TightensLooseModesLeftByOthersOnly) {
    ASSERT_TRUE(QDir().mkpath(inData(QStringLiteral("images"))));
    writeFile(inData(QStringLiteral("history.db")), "");
    writeFile(inData(QStringLiteral("history.db-journal")), "");
    writeFile(inData("images/" + kOwn), "png");
    writeFile(inData("images/" + kOwnTemporary), "pn");
    writeFile(inData(QStringLiteral("images/photo.jpg")), "theirs");
    writeFile(inData(QStringLiteral("other.txt")), "theirs");
    struct Case {
        QString path;
        int before;
        int after;
    };
    // modeOf keeps the bits in 07777, so 02777 becoming 0700 also requires the setgid bit to go.
    // In 0604 only others can read, which catches a check that looks at the group bits alone.
    const Case cases[] = {
        {data(), 0755, 0700},
        {inData(QStringLiteral("images")), 02777, 0700},
        {inData(QStringLiteral("history.db")), 0644, 0600},
        {inData(QStringLiteral("history.db-journal")), 0666, 0600},
        {inData("images/" + kOwn), 0644, 0600},
        {inData("images/" + kOwnTemporary), 0604, 0600},
        {inData(QStringLiteral("images/photo.jpg")), 0644, 0644},  // not ours
        {inData(QStringLiteral("other.txt")), 0644, 0644},         // not ours
    };
    for (const Case& c : cases) {
        setMode(c.path, c.before);
    }
    // Already private but for owner bits: never widened, never changed.
    const QString ownReadOnly = inData("images/" + QString(kOwn).replace(0, 1, QLatin1Char('1')));
    // The name becomes 1123ABCD-..., still of the own form, so only its mode can be the reason it
    // is left as it is.
    writeFile(ownReadOnly, "png");
    // Comes after the write, since a file with mode 0400 could no longer be opened for writing by
    // an ordinary user.
    setMode(ownReadOnly, 0400);

    // The braces matter: with parentheses this would declare a local function called data and
    // construct nothing. The object is gone at the end of the line, so the modes checked below are
    // what the constructor left on disk.
    DataDirectory{data()};
    for (const Case& c : cases) {
        EXPECT_EQ(modeOf(c.path), c.after) << c.path.toStdString();
    }
    EXPECT_EQ(modeOf(ownReadOnly), 0400);
}

TEST_F(DataDirectoryTest, FollowsLinkedFoldersButNoLinkInsideImages) {
    // The user moved everything to another disk, and points images/ at ~/Pictures.
    const QString disk = home.filePath(QStringLiteral("disk/stash"));
    const QString pictures = home.filePath(QStringLiteral("Pictures"));
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_TRUE(QFile::link(disk, data()));
    // Needs the link above in place: the path runs through data(), so this link really lands in
    // disk/stash.
    ASSERT_TRUE(QFile::link(pictures, inData(QStringLiteral("images"))));
    const QString secret = home.filePath(QStringLiteral("secret.png"));
    writeFile(secret, "theirs");
    setMode(secret, 0644);
    // The link has a valid own name, so nothing but its being a link protects the file it points
    // at.
    ASSERT_TRUE(QFile::link(secret, pictures + "/" + kOwn));
    setMode(disk, 0755);

    DataDirectory{data()};
    EXPECT_EQ(modeOf(disk), 0700) << "the linked data directory is ours";
    EXPECT_EQ(modeOf(pictures), 0700);
    EXPECT_EQ(modeOf(secret), 0644) << "a link inside images/ is not followed";
    EXPECT_EQ(modeOf(disk + QStringLiteral("/history.db")), 0600);
}

TEST_F(DataDirectoryTest, RefusesWhatIsInTheWayAndLeavesIt) {
    // Each make puts one obstacle at or below the given path. The dangling link is the subtle one:
    // an existence check that follows links reports nothing there, yet the name is taken.
    const struct {
        const char* name;
        void (*make)(const QString& data);
    } cases[] = {
        {"file as data directory", [](const QString& d) { writeFile(d, "x"); }},
        {"link to nowhere as data directory",
         [](const QString& d) { QFile::link(d + QStringLiteral(".none"), d); }},
        {"file as images",
         [](const QString& d) {
             QDir().mkpath(d);
             writeFile(d + QStringLiteral("/images"), "x");
         }},
    };
    for (const auto& c : cases) {
        QTemporaryDir place;
        const QString path = place.filePath(QStringLiteral(".stashbin"));
        c.make(path);
        // The listing is not recursive: it shows that the obstacle itself stays and that nothing
        // appears beside it, but not what happens inside it.
        const QStringList before = entries(place.path());
        try {
            DataDirectory{path};
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const StoreError& e) {
            // In the images case the path of the blocking file starts with the data path, so a
            // message naming either one passes.
            EXPECT_NE(std::string(e.what()).find(path.toStdString()), std::string::npos)
                << c.name << ": " << e.what();
        }
        EXPECT_EQ(entries(place.path()), before) << c.name;
    }
}

// Clearing the history through linked folders: files of any other name, and
// what links inside point at, stay.
TEST_F(DataDirectoryTest, ClearAllThroughLinkedFoldersRemovesOnlyOwnFiles) {
    const QString disk = home.filePath(QStringLiteral("disk"));
    const QString pictures = home.filePath(QStringLiteral("Pictures"));
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_TRUE(QDir().mkpath(pictures + QStringLiteral("/holiday")));
    ASSERT_TRUE(QFile::link(disk, data()));
    ASSERT_TRUE(QFile::link(pictures, inData(QStringLiteral("images"))));
    writeFile(disk + QStringLiteral("/notes.txt"), "theirs");
    const QStringList theirs = {QStringLiteral("cat.png"), QStringLiteral("IMG_0001.JPG"),
                                QStringLiteral(".directory"), QStringLiteral("holiday")};
    // Leaves out the last name, holiday, which already exists as a folder.
    for (const QString& name : theirs.first(3)) {
        writeFile(pictures + "/" + name, "theirs");
    }
    // An own name one level down: clearing must not descend into subfolders.
    writeFile(pictures + QStringLiteral("/holiday/") + kOwn, "theirs, our kind of name");

    ClipboardStore store(data());
    const ImageFolder folder(store.imagesDirectory());
    QStringList ours;
    for (bool pin : {true, false, false}) {
        const ImageFolder::Written file = folder.writeNew("png");
        ASSERT_TRUE(file.ok());
        ClipItem item;
        item.content = kImageLabel;
        item.contentType = kContentTypeImage;
        item.isImage = true;
        item.imagePath = file.path;
        item.createdAt = QDateTime::currentDateTimeUtc();
        store.save(item);
        // True only in the first round, when the store holds a single entry, so front() is certain
        // to be the one just saved.
        if (pin) {
            store.togglePin(store.images().front().id.value());
        }
        // Cuts off the folder and the slash, because the listing compared below holds bare names.
        ours.append(file.path.mid(store.imagesDirectory().size() + 1));
    }
    store.clearAll();

    QStringList expected = theirs;
    expected.append(ours.first());  // the pinned entry's
    // entries() returns names in sorted order, so the expected list needs sorting before the two
    // can be equal.
    expected.sort();
    EXPECT_EQ(entries(pictures), expected);
    EXPECT_EQ(readFile(pictures + QStringLiteral("/holiday/") + kOwn), "theirs, our kind of name");
    EXPECT_EQ(readFile(disk + QStringLiteral("/notes.txt")), "theirs");
}

}  // namespace
}  // namespace stashbin
