/*
 * Runs a ClipboardStore on real files in a temporary directory and checks what it returns against
 * what the database and the image folder then hold. Entries go in through the store with times
 * counted from a fixed start, so order and trimming do not depend on the machine's clock. A
 * second, raw SQLite connection reads the committed rows, and in some tests also edits them,
 * reshapes the table or holds a lock as another process could. The expected ids rest on a fresh
 * database that numbers its rows from 1 in the order of the inserts, so adding or moving a save in
 * a test shifts the ids used after it.
 */
#include "ClipboardStore.h"
#include "StoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

namespace stashbin {

// Readable failure output for entries.
void PrintTo(const ClipItem& item, std::ostream* out) {
    *out << "{id " << (item.id ? std::to_string(*item.id) : "-") << ", \""
         << item.content.toStdString() << "\", " << item.contentType.toStdString() << ", app "
         << item.sourceApp.value_or(QStringLiteral("-")).toStdString()
         << (item.isPinned ? ", pinned" : "") << (item.isImage ? ", image " : "")
         << item.imagePath.value_or(QString()).toStdString() << ", "
         << item.createdAt.toString(Qt::ISODateWithMs).toStdString() << "}";
}

namespace {

// The zero point of the offsets in these tests: an offset of 5 means 12:00:05 UTC. It is fixed in
// UTC so that the stored date texts do not change with the local time zone.
const QDateTime kEpoch(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::utc());

// A file name of the image folder's own form; only such files are removed.
QString imageName(int n) {
    // The number is padded with zeros to twelve digits, so 7 gives
    // 00000000-0000-0000-0000-000000000007.png. Tests that expect a file to be removed must use
    // this form; names such as 1.png serve only where removal is not checked.
    return QStringLiteral("00000000-0000-0000-0000-%1.png").arg(n, 12, 10, QLatin1Char('0'));
}

ClipItem text(const QString& content, int secondsAfterEpoch = 0) {
    ClipItem item;
    item.content = content;
    item.contentType =
        content.startsWith(QStringLiteral("http")) ? kContentTypeUrl : kContentTypeText;
    item.sourceApp = QStringLiteral("XTerm");
    item.createdAt = kEpoch.addSecs(secondsAfterEpoch);
    return item;
}

// Each test gets its own empty home directory and a store opened in it before the body runs, so no
// rows or ids carry over from one test to the next.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        open();
    }

    void open() {
        // Closes the old store before the new one is built. Assigning alone would construct the
        // second store while the first still had the file open, and a reopening test would not
        // start from the file alone.
        store.reset();
        store = std::make_unique<ClipboardStore>(dataDir());
    }

    QString dataDir() const { return home.filePath(QStringLiteral(".stashbin")); }
    QString dbPath() const { return dataDir() + QStringLiteral("/history.db"); }

    // An image entry with a real file in the images directory.
    ClipItem image(const QString& name, int secondsAfterEpoch) {
        // Only the file is written here; no row exists until the test saves the returned entry.
        // The path comes from the open store, so this cannot be called after store.reset().
        const QString path = store->imagesDirectory() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("png");
        ClipItem item;
        item.content = kImageLabel;
        item.contentType = kContentTypeImage;
        item.isImage = true;
        item.imagePath = path;
        item.createdAt = kEpoch.addSecs(secondsAfterEpoch);
        return item;
    }

    // A second connection on the same file, as another process would hold.
    SQLite::Database other() const {
        // Without the create flag, opening fails if the database file is missing instead of
        // quietly making an empty one. Each call opens a new connection, which sees only what has
        // been committed.
        return SQLite::Database(dbPath().toStdString(), SQLite::OPEN_READWRITE);
    }

    int rowCount() { return other().execAndGet(R"(SELECT COUNT(*) FROM "clip_items")").getInt(); }

    QStringList contents(const std::vector<ClipItem>& items) {
        QStringList result;
        for (const ClipItem& item : items) {
            result.append(item.content);
        }
        return result;
    }

    // Declared before the store so that it is destroyed after it: members go in reverse order, and
    // the database has to be closed before its directory is removed.
    QTemporaryDir home;
    std::unique_ptr<ClipboardStore> store;
};

TEST_F(StoreTest, CreatesPrivateFilesAndTheExactTable) {
    // Qt's permission flags are hexadecimal digits per class of user, so 0x0077 covers group and
    // others. The stat calls below then check the exact mode, including the set-id and sticky bits
    // that Qt's flags leave out.
    EXPECT_EQ(QFileInfo(dataDir()).permissions() & 0x0077, 0) << "data directory must be private";
    struct stat info{};
    for (const QString& path : {dataDir(), store->imagesDirectory()}) {
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << path.toStdString();
    }
    ASSERT_EQ(::stat(QFile::encodeName(dbPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // SQLite keeps the text of the CREATE statement, so this comparison also covers column order,
    // quoting, defaults and spacing. Any change to the store's table definition has to be repeated
    // here.
    EXPECT_EQ(
        other().execAndGet("SELECT sql FROM sqlite_master WHERE name = 'clip_items'").getString(),
        R"(CREATE TABLE "clip_items" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "content" TEXT NOT NULL, )"
        R"("contentType" TEXT NOT NULL DEFAULT 'text', "sourceApp" TEXT, "isPinned" BOOLEAN NOT NULL )"
        R"(DEFAULT 0, "isImage" BOOLEAN NOT NULL DEFAULT 0, "imagePath" TEXT, "createdAt" DATETIME NOT NULL))");
    EXPECT_EQ(other().execAndGet("PRAGMA journal_mode").getString(), "delete");
}

TEST_F(StoreTest, StoresEveryFieldAndReadsItBack) {
    ClipItem item = text(QStringLiteral("two\nlines"));
    // A day before the start time, so the entry saved second is also the newer one. The 42
    // milliseconds check the padding: they must be stored as .042, because dates kept as text sort
    // by time only if every part has a fixed width.
    item.createdAt = QDateTime(QDate(2024, 3, 4), QTime(14, 7, 9, 42), QTimeZone::utc());
    store->save(item);
    ClipItem bare = text(QStringLiteral("https://example.org"), 1);
    bare.sourceApp.reset();
    store->save(bare);

    EXPECT_EQ(
        other().execAndGet(R"(SELECT "createdAt" FROM "clip_items" WHERE "id" = 1)").getString(),
        "2024-03-04 14:07:09.042");
    // A missing source application must be stored as NULL and not as an empty text, so that it
    // reads back as an empty optional.
    EXPECT_TRUE(other()
                    .execAndGet(R"(SELECT "sourceApp" IS NULL FROM "clip_items" WHERE "id" = 2)")
                    .getInt());

    const auto items = store->recent(0, 20);
    ASSERT_EQ(items.size(), 2u);
    // The saved objects have no ids, while the rows read back do. The ids are filled in first so
    // that the comparison can cover whole entries.
    item.id = 1;
    bare.id = 2;
    EXPECT_EQ(items[1], item);
    EXPECT_EQ(items[0], bare);
}

TEST_F(StoreTest, ReopeningKeepsEntriesAndNeverReusesIds) {
    store->save(text(QStringLiteral("a"), 0));
    store->save(text(QStringLiteral("b"), 1));
    // Deletes the row with the highest id. A plain integer key would hand out 2 again for the next
    // row; AUTOINCREMENT remembers the highest id in the database itself, so even after reopening
    // "c" gets 3.
    ASSERT_TRUE(store->deleteItem(2));
    open();
    EXPECT_EQ(contents(store->recent(0, 20)), QStringList{QStringLiteral("a")});
    store->save(text(QStringLiteral("c"), 2));
    EXPECT_EQ(store->recent(0, 20).front().id, 3);
}

TEST_F(StoreTest, DropsOnlyATextEqualToTheNewestRow) {
    // The same visible word in two encodings: one code point for the accented letter, or a plain e
    // followed by a combining accent. The strings differ unit by unit, so a plain comparison would
    // store both.
    const QString precomposed = QStringLiteral("caf\u00e9");
    const QString decomposed = QStringLiteral("cafe\u0301");
    store->save(text(QStringLiteral("A"), 0));
    store->save(text(QStringLiteral("A"), 1));  // dropped
    store->save(text(QStringLiteral("B"), 2));
    store->save(text(QStringLiteral("A"), 3));  // older equal entries do not count
    store->save(text(precomposed, 4));
    store->save(text(decomposed, 5));  // canonically equal: dropped
    EXPECT_EQ(
        contents(store->recent(0, 20)),
        (QStringList{precomposed, QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}));

    // The dropped save leaves the newest row untouched, even when it is pinned.
    const auto newest = store->recent(0, 1).front();
    // Pinning must not take the row out of the duplicate check. The save at 10 seconds is dropped,
    // so the row keeps its time of 4 seconds and the count stays at 4.
    store->togglePin(*newest.id);
    store->save(text(precomposed, 10));
    EXPECT_EQ(store->recent(0, 1).front().createdAt, newest.createdAt);
    EXPECT_EQ(rowCount(), 4);
}

TEST_F(StoreTest, NeverDropsImagesButDropsTheirLabelAsText) {
    store->save(image(QStringLiteral("1.png"), 0));
    store->save(image(QStringLiteral("2.png"), 1));
    EXPECT_EQ(store->images().size(), 2u);
    // Both images carry this label as their content and were still stored one after the other. A
    // text with the same content is compared with the newest row, here an image, and is dropped.
    store->save(text(kImageLabel, 2));  // equal to the newest row's content
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(StoreTest, TrimsToExactly500UnpinnedRowsOldestFirst) {
    // The oldest row of all, and so the first to go if the trim ignored the pin. It does not count
    // towards the 500 either, which is why the totals below are 501.
    store->save(text(QStringLiteral("pinned old"), -100));
    store->togglePin(1);
    for (int i = 0; i < 500; ++i) {
        store->save(text(QString::number(i), i));
    }
    EXPECT_EQ(rowCount(), 501);
    store->save(text(QStringLiteral("new"), 1000));
    EXPECT_EQ(rowCount(), 501);
    // The insert made 501 unpinned rows, so exactly one had to go: "0", the oldest, which leaves
    // "1" at the front.
    EXPECT_EQ(
        other()
            .execAndGet(
                R"(SELECT "content" FROM "clip_items" WHERE "isPinned" = 0 ORDER BY "createdAt" LIMIT 1)")
            .getString(),
        "1");
    EXPECT_EQ(contents(store->pinned()), QStringList{QStringLiteral("pinned old")});

    // Ten entries pinned and unpinned again leave 510 unpinned rows until a save inserts.
    SQLite::Database db = other();
    // Pinned directly in the file, this leaves 490 unpinned rows, so the ten saves that follow
    // fill up to 500 without trimming. Unpinning through the store then gives 510 unpinned rows
    // and 511 in all, as unpinning does not trim.
    db.exec(R"(UPDATE "clip_items" SET "isPinned" = 1 WHERE "id" BETWEEN 100 AND 109)");
    for (int i = 0; i < 10; ++i) {
        store->save(text(QStringLiteral("fill %1").arg(i), 1001 + i));
    }
    for (std::int64_t id = 100; id < 110; ++id) {
        store->togglePin(id);
    }
    EXPECT_EQ(rowCount(), 511);
    store->save(text(QStringLiteral("fill 9"), 1100));  // a duplicate trims nothing
    EXPECT_EQ(rowCount(), 511);
    store->save(text(QStringLiteral("one more"), 1101));  // 511 unpinned: the 11 oldest go
    EXPECT_EQ(rowCount(), 501);
    EXPECT_EQ(db.execAndGet(R"(SELECT COUNT(*) FROM "clip_items" WHERE "isPinned" = 0)").getInt(),
              500);
    // The trim removed "1" to "11", so 12 is the smallest number left. The cast is needed because
    // as text "100" sorts before "12"; the pattern keeps out the entries that are words.
    EXPECT_EQ(
        db.execAndGet(
              R"(SELECT MIN(CAST("content" AS INTEGER)) FROM "clip_items" WHERE "content" GLOB '[0-9]*')")
            .getInt(),
        12);
}

// After the clock steps back, every row may lie in the "future": new copies
// still come first, are compared with the right row and survive the trim.
TEST_F(StoreTest, ANewRowIsNewestEvenAfterTheClockSteppedBack) {
    // The 500 rows lie between 3600 and 4099 seconds, so the saves at 0, 1 and 2 seconds are all
    // older by their own times than every stored row.
    constexpr int kHour = 3600;
    for (int i = 0; i < 500; ++i) {
        store->save(text(QStringLiteral("future %1").arg(i), kHour + i));
    }
    store->save(text(QStringLiteral("after the step"), 0));
    store->save(text(QStringLiteral("after the step"), 1));  // a duplicate of the newest
    store->save(text(QStringLiteral("next"), 2));

    const auto recent = store->recent(0, 3);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(contents(recent),
              (QStringList{QStringLiteral("next"), QStringLiteral("after the step"),
                           QStringLiteral("future 499")}));
    // An entry whose time is not later than the newest row is stamped one millisecond after that
    // row: 4099.001 seconds here and 4099.002 for "next". The dropped duplicate in between uses up
    // no stamp.
    EXPECT_EQ(recent[1].createdAt, kEpoch.addSecs(kHour + 499).addMSecs(1));
    EXPECT_EQ(recent[0].createdAt, kEpoch.addSecs(kHour + 499).addMSecs(2));
    EXPECT_EQ(rowCount(), 500) << "the two oldest future rows were trimmed, not the new ones";

    // A clock that is right again stamps as it says.
    store->save(text(QStringLiteral("later"), 2 * kHour));
    EXPECT_EQ(store->recent(0, 1).front().createdAt, kEpoch.addSecs(2 * kHour));
}

TEST_F(StoreTest, RemovesTheFilesOfTrimmedAndDeletedImagesOnly) {
    const ClipItem first = image(imageName(1), 0);
    store->save(first);
    ClipItem shared = image(imageName(2), 1);
    store->save(shared);
    shared.createdAt = kEpoch.addSecs(2);
    store->save(shared);  // a second row naming the same file

    // Rows 2 and 3 name the same file, so it may go only with the last of them. Removing it with
    // row 2 would leave row 3 pointing at nothing.
    EXPECT_TRUE(store->deleteItem(2));
    EXPECT_TRUE(QFile::exists(*shared.imagePath)) << "still named by row 3";
    EXPECT_TRUE(store->deleteItem(3));
    EXPECT_FALSE(QFile::exists(*shared.imagePath));

    // With the image in row 1 these make exactly 500 unpinned rows, so nothing is trimmed yet. The
    // next save is the 501st and pushes out the image, the oldest row, together with its file.
    for (int i = 0; i < 499; ++i) {
        store->save(text(QString::number(i), 10 + i));
    }
    EXPECT_TRUE(QFile::exists(*first.imagePath));
    store->save(text(QStringLiteral("trims the image"), 1000));
    EXPECT_FALSE(QFile::exists(*first.imagePath));
}

TEST_F(StoreTest, ListsFilterOrderAndLimit) {
    EXPECT_TRUE(store->recent(0, 20).empty());
    EXPECT_TRUE(store->pinned().empty());
    EXPECT_TRUE(store->images().empty());

    for (int i = 0; i < 30; ++i) {
        store->save(text(QStringLiteral("t%1").arg(i), 2 * i));
    }
    for (int i = 0; i < 60; ++i) {
        // The first 29 images ask for times of 1 to 57 seconds, before the newest text at 58, so
        // they are stamped just after it instead. The images still keep their order among
        // themselves, and all are newer than the texts.
        store->save(image(QStringLiteral("%1.png").arg(i), 2 * i + 1));
    }
    const auto recent = store->recent(0, 20);
    ASSERT_EQ(recent.size(), 20u);
    EXPECT_EQ(recent.front().content, "t29");
    EXPECT_EQ(recent.back().content, "t10");
    // Offsets count texts only: 28 of the 30 are skipped and two are left, although the table also
    // holds 60 images. A short or empty result is the normal end of the list, not an error.
    EXPECT_EQ(contents(store->recent(28, 20)),
              (QStringList{QStringLiteral("t1"), QStringLiteral("t0")}));
    EXPECT_TRUE(store->recent(30, 20).empty());

    const auto images = store->images();
    // Sixty were saved and the list stops at 50, so it runs from 59.png back to 10.png.
    ASSERT_EQ(images.size(), 50u);
    EXPECT_TRUE(
        std::all_of(images.begin(), images.end(), [](const ClipItem& i) { return i.isImage; }));
    EXPECT_TRUE(std::is_sorted(
        images.begin(), images.end(),
        [](const ClipItem& a, const ClipItem& b) { return a.createdAt > b.createdAt; }));
    EXPECT_EQ(images.front().imagePath, store->imagesDirectory() + QStringLiteral("/59.png"));

    // A pinned text shows in recent and pinned; a pinned image in images and pinned only.
    store->togglePin(*recent.back().id);
    store->togglePin(*images.back().id);
    const auto pinned = store->pinned();
    ASSERT_EQ(pinned.size(), 2u);
    EXPECT_TRUE(pinned[0].isImage);  // newer of the two
    EXPECT_EQ(pinned[1].content, "t10");
    EXPECT_TRUE(store->recent(0, 20).back().isPinned);
    EXPECT_TRUE(store->images().back().isPinned);
}

TEST_F(StoreTest, TogglePinKeepsEverythingElseAndIgnoresUnknownIds) {
    store->save(text(QStringLiteral("x")));
    // Taken as raw text from the file, so that a toggle which rewrote the date in another form
    // would show even if it meant the same time.
    const auto before = other().execAndGet(R"(SELECT "createdAt" FROM "clip_items")").getString();
    store->togglePin(1);
    EXPECT_TRUE(store->recent(0, 1).front().isPinned);
    store->togglePin(1);
    const auto after = store->recent(0, 1).front();
    EXPECT_FALSE(after.isPinned);
    EXPECT_EQ(other().execAndGet(R"(SELECT "createdAt" FROM "clip_items")").getString(), before);

    // An unknown id is no error: the toggle does nothing and the deletion answers false. Neither
    // may touch the row that does exist.
    store->togglePin(42);
    EXPECT_FALSE(store->deleteItem(42));
    EXPECT_EQ(store->recent(0, 1).front(), after);
}

TEST_F(StoreTest, ClearAllKeepsPinnedRowsAndTheirFilesAndFilesNotOurs) {
    const ClipItem kept = image(imageName(1), 0);
    store->save(kept);
    store->togglePin(1);
    const ClipItem gone = image(imageName(2), 1);
    store->save(gone);
    store->save(text(QStringLiteral("pinned text"), 2));
    store->togglePin(3);
    store->save(text(QStringLiteral("plain"), 3));
    image(imageName(3), 4);  // left behind earlier, named by no row
    // A directory and a file whose names are not of the store's own form. Clearing must pass over
    // both, while it removes image 3, which has the right form but no row.
    QDir(store->imagesDirectory()).mkpath(QStringLiteral("stray/dir"));
    QFile(store->imagesDirectory() + QStringLiteral("/.hidden")).open(QIODevice::WriteOnly);

    const auto pinnedBefore = store->pinned();
    store->clearAll();
    EXPECT_EQ(store->pinned(), pinnedBefore);
    EXPECT_EQ(contents(store->recent(0, 20)), QStringList{QStringLiteral("pinned text")});
    // Hidden entries have to be asked for, or .hidden would be missing from the list whether or
    // not it survived.
    EXPECT_EQ(QDir(store->imagesDirectory())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral(".hidden"), imageName(1), QStringLiteral("stray")}));

    // Without an images directory the rows still go and nothing is reported.
    store->save(text(QStringLiteral("again"), 4));
    ASSERT_TRUE(QDir(store->imagesDirectory()).removeRecursively());
    store->clearAll();
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(StoreTest, DeletedTextIsGoneFromTheFile) {
    const QString secret = QStringLiteral("hunter2-correct-horse-battery-staple");
    store->save(text(secret));
    store->save(text(QStringLiteral("harmless"), 1));
    // Rows deleted by SQLite can leave their bytes in the free space of the file, so a missing row
    // proves little. The second entry stays in the table, and the raw bytes are searched instead.
    ASSERT_TRUE(store->deleteItem(1));
    store.reset();  // close, so everything is on disk
    QFile file(dbPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains(secret.toUtf8()));
}

TEST_F(StoreTest, UnreadableRowsFailTheWholeReadAndLeaveWritesWorking) {
    store->save(text(QStringLiteral("good"), 0));
    SQLite::Database db = other();
    // The table forbids NULL content, so swap in a table that allows it.
    db.exec(
        R"(CREATE TABLE "tmp" ("id" INTEGER PRIMARY KEY AUTOINCREMENT, "content" TEXT, "contentType" TEXT,
               "sourceApp" TEXT, "isPinned" BOOLEAN, "isImage" BOOLEAN, "imagePath" TEXT, "createdAt" DATETIME,
               "extra" TEXT))");
    // The star supplies the eight original columns in order, and the constant fills the ninth.
    // After the rename, the store that is still open finds this table under the old name.
    db.exec(R"(INSERT INTO "tmp" SELECT *, 'ignored' FROM "clip_items")");
    db.exec(R"(DROP TABLE "clip_items")");
    db.exec(R"(ALTER TABLE "tmp" RENAME TO "clip_items")");
    EXPECT_EQ(contents(store->recent(0, 20)), QStringList{QStringLiteral("good")})
        << "extra columns are ignored";

    // In turn: no content, a date that cannot be parsed, and no value for the pinned flag. The
    // leading NULL lets SQLite pick the id, so each bad row gets one above 1 and the cleanup in
    // the loop spares "good".
    const char* badRows[] = {
        R"(INSERT INTO "clip_items" VALUES (NULL, NULL, 'text', NULL, 0, 0, NULL, '2024-03-05 12:00:01.000', NULL))",
        R"(INSERT INTO "clip_items" VALUES (NULL, 'x', 'text', NULL, 0, 0, NULL, 'not a date', NULL))",
        R"(INSERT INTO "clip_items" VALUES (NULL, 'x', 'text', NULL, NULL, 0, NULL, '2024-03-05 12:00:01', NULL))",
    };
    for (const char* insert : badRows) {
        db.exec(insert);
        try {
            // The readable row must not be returned on its own: one bad row fails the whole call,
            // with a type mismatch as its code.
            store->recent(0, 20);
            ADD_FAILURE() << "read succeeded with " << insert;
        } catch (const StoreError& e) {
            EXPECT_EQ(e.code(), SQLITE_MISMATCH) << e.what();
        }
        db.exec(R"(DELETE FROM "clip_items" WHERE "id" > 1)");
    }
    // Numbers are seconds since the epoch.
    db.exec(
        R"(INSERT INTO "clip_items" VALUES (NULL, 'n', 'text', NULL, 0, 0, NULL, 1709647629.5, NULL))");
    // The number means 14:07:09.5 on the day of the start time, later than "good" at 12:00. It
    // still comes last, because SQLite sorts numbers before texts and the list runs in descending
    // order.
    EXPECT_EQ(store->recent(0, 20).back().createdAt.toMSecsSinceEpoch(), 1709647629500);

    db.exec(
        R"(INSERT INTO "clip_items" VALUES (NULL, 'x', 'text', NULL, 0, 0, NULL, 'not a date', NULL))");
    EXPECT_THROW(store->recent(0, 20), StoreError);
    // The failed read must not leave the connection read-only.
    const std::int64_t badId = db.execAndGet(R"(SELECT MAX("id") FROM "clip_items")").getInt64();
    EXPECT_TRUE(store->deleteItem(badId)) << "an unreadable row can still be deleted";
    store->save(text(QStringLiteral("after"), 10));
    EXPECT_EQ(store->recent(0, 1).front().content, "after");
}

TEST_F(StoreTest, ATableOfAnotherShapeFailsSavesAndStaysUnchanged) {
    store.reset();
    {
        // The block closes this connection before the store opens the file again, so the store
        // meets the foreign table from the start.
        SQLite::Database db = other();
        db.exec(R"(DROP TABLE "clip_items")");
        db.exec(
            R"(CREATE TABLE "clip_items" ("id" INTEGER PRIMARY KEY, "content" TEXT, "createdAt" DATETIME))");
        db.exec(R"(INSERT INTO "clip_items" VALUES (1, 'kept', '2024-03-05 12:00:00.000'))");
    }
    open();  // the existing table is used as it is
    EXPECT_THROW(store->save(text(QStringLiteral("new"), 10)), StoreError);
    EXPECT_THROW(store->recent(0, 20), StoreError);
    // Joins the contents of all rows, so a row left by the failed save would show up beside
    // "kept".
    EXPECT_EQ(other().execAndGet(R"(SELECT group_concat("content") FROM "clip_items")").getString(),
              "kept");
}

TEST_F(StoreTest, ALockHeldElsewhereFailsAtOnceAndChangesNothing) {
    store->save(text(QStringLiteral("before")));
    SQLite::Database db = other();
    // Takes the write lock at once, without writing anything. A plain BEGIN would take no lock
    // until its first statement, and the save would go through.
    db.exec("BEGIN IMMEDIATE");
    try {
        store->save(text(QStringLiteral("blocked"), 1));
        ADD_FAILURE() << "save succeeded under a foreign write lock";
    } catch (const StoreError& e) {
        // The low byte is the primary result code. SQLite's extended codes add detail above it:
        // 517, for example, is 5 + 2 * 256 and still means busy.
        EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY) << e.what();
    }
    EXPECT_THROW(store->togglePin(1), StoreError);
    db.exec("COMMIT");

    EXPECT_EQ(contents(store->recent(0, 20)), QStringList{QStringLiteral("before")});
    EXPECT_FALSE(store->recent(0, 1).front().isPinned);
    store->save(text(QStringLiteral("after"), 2));
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(StoreTest, ListsShowWhatTheFileHoldsAfterEveryKindOfChange) {
    store->save(text(QStringLiteral("first"), 0));
    store->save(text(QStringLiteral("second"), 1));
    EXPECT_EQ(contents(store->recent(0, 20)),
              (QStringList{QStringLiteral("second"), QStringLiteral("first")}));

    // Rows read once are reused, so changes from here on must all show.
    store->togglePin(1);
    EXPECT_TRUE(store->recent(0, 20).back().isPinned);
    EXPECT_EQ(contents(store->pinned()), QStringList{QStringLiteral("first")});
    // Changes the content and the pin behind the store's back. Both lists have to notice: the
    // content in recent, and the pin by the row's absence from pinned.
    other().exec(
        R"(UPDATE "clip_items" SET "content" = 'edited elsewhere', "isPinned" = 0 WHERE "id" = 1)");
    const auto afterEdit = store->recent(0, 20);
    EXPECT_EQ(afterEdit.back().content, "edited elsewhere");
    EXPECT_FALSE(afterEdit.back().isPinned);
    EXPECT_TRUE(store->pinned().empty());
    ASSERT_TRUE(store->deleteItem(2));
    EXPECT_EQ(contents(store->recent(0, 20)), QStringList{QStringLiteral("edited elsewhere")});
    store->clearAll();
    EXPECT_TRUE(store->recent(0, 20).empty());
}

TEST_F(StoreTest, RefreshFollowsCommitsByOtherConnectionsOnly) {
    EXPECT_TRUE(store->refresh());  // the first access builds the order
    store->save(text(QStringLiteral("a")));
    // Also guards against needless reloads: if the store took its own save for a foreign change,
    // each save would look like news to the caller.
    EXPECT_FALSE(store->refresh());  // our own commit is known already
    other().exec(R"(DELETE FROM "clip_items")");
    EXPECT_TRUE(store->refresh());
    EXPECT_TRUE(store->recent(0, 20).empty());
}

TEST_F(StoreTest, ListsGivePreviewsAndItemGivesTheWholeEntry) {
    const QString longText(ClipboardStore::kPreviewLength + 10, QLatin1Char('x'));
    store->save(text(longText, 0));
    const auto listed = store->recent(0, 20);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().content.size(), ClipboardStore::kPreviewLength);
    ASSERT_TRUE(listed.front().id);
    const auto whole = store->item(*listed.front().id);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->content, longText);
    EXPECT_FALSE(store->item(999));
    // The duplicate rule compares the whole text, not the preview.
    store->save(text(longText, 1));
    // The second save equals the stored text in full and is dropped. This one equals only its
    // preview and is ten characters shorter, so it is a new entry, which makes two rows.
    store->save(text(longText.left(ClipboardStore::kPreviewLength), 2));
    EXPECT_EQ(rowCount(), 2);
}

TEST_F(StoreTest, ASaveWaitsForALockHeldElsewhereWhenAskedTo) {
    store->setBusyTimeout(std::chrono::seconds(10));
    SQLite::Database locker = other();
    locker.exec("BEGIN IMMEDIATE TRANSACTION");
    // The thread ends the lock after 300 milliseconds, well within the ten seconds, while the save
    // is waiting on this one. Until the join, the main thread must leave the locker connection
    // alone.
    std::thread release([&locker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        locker.exec("COMMIT TRANSACTION");
    });
    store->save(text(QStringLiteral("waited")));
    release.join();
    EXPECT_EQ(contents(store->recent(0, 20)), QStringList{QStringLiteral("waited")});

    // Nobody releases the lock this time, so the wait runs out and the save fails with the same
    // busy code as without a timeout. The rollback then frees the lock, and the entry must not
    // turn up later.
    store->setBusyTimeout(std::chrono::milliseconds(200));
    locker.exec("BEGIN IMMEDIATE TRANSACTION");
    try {
        store->save(text(QStringLiteral("given up"), 1));
        ADD_FAILURE() << "the save should give up";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY);
    }
    locker.exec("ROLLBACK TRANSACTION");
    EXPECT_EQ(contents(store->recent(0, 20)), QStringList{QStringLiteral("waited")});
}

// Opens no store in advance, because here the constructor itself is expected to fail.
class StoreCreationTest : public ::testing::Test {
protected:
    QTemporaryDir home;
};

TEST_F(StoreCreationTest, FailsCleanlyWhenAFileIsInTheWay) {
    // A plain file where the data directory should be.
    const QString blocked = home.filePath(QStringLiteral("file"));
    QFile(blocked).open(QIODevice::WriteOnly);
    try {
        ClipboardStore store(blocked);
        ADD_FAILURE() << "store created over a file";
    } catch (const StoreError& e) {
        // The message has to name the path, so that whoever reads the error can tell what is in
        // the way. The check after it makes sure that the file was not replaced by a directory.
        EXPECT_NE(std::string(e.what()).find(blocked.toStdString()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(QFileInfo(blocked).isFile());
}

}  // namespace
}  // namespace stashbin
