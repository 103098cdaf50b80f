/*
 * Checks what opening a ClipboardStore does to a history.db that is damaged, healthy or locked.
 * The fixture gives each test its own temporary home, where the store writes a real history that
 * the test then damages or locks before opening it again. Damaged files must be set aside
 * unchanged and replaced by an empty history, while healthy or locked ones must stay where they
 * are. The last test calls quarantineDatabase directly with a fixed time to pin down the names it
 * picks.
 */
#include "ClipItem.h"
#include "ClipboardStore.h"
#include "DatabaseQuarantine.h"
#include "FileTestUtil.h"
#include "StoreError.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <random>

namespace stashbin {
namespace {

using testing::entries;
using testing::readFile;
using testing::writeFile;

ClipItem text(const QString& content) {
    ClipItem item;
    item.content = content;
    item.createdAt = QDateTime::currentDateTimeUtc();
    return item;
}

// The same seed gives the same bytes on each run, so a failing case can be repeated.
QByteArray randomBytes(int size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes) {
        b = static_cast<char>(random());
    }
    return bytes;
}

class DamagedDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QString data() const { return home.filePath(QStringLiteral(".stashbin")); }
    QString db() const { return data() + QStringLiteral("/history.db"); }

    // A history of several pages (4 KiB each) written by the store itself.
    void makeHistory() {
        // The store is closed when this function returns, so callers can then read and overwrite
        // the file.
        ClipboardStore store(data());
        for (int i = 0; i < 60; ++i) {
            store.save(text(QStringLiteral("entry %1 ").arg(i) + QString(500, QLatin1Char('x'))));
        }
    }

    QTemporaryDir home;
};

struct Damage {
    const char* name;
    // Gets the healthy file's bytes and returns those to write in their place.
    std::function<QByteArray(const QByteArray& healthy)> apply;
    bool withJournal;
};

TEST_F(DamagedDatabaseTest, IsKeptByteForByteAndAFreshHistoryBegins) {
    // The cuts are chosen to fall inside a structure: half of a whole number of 4096-byte pages
    // plus 100 is never a page boundary, and 60 bytes is less than SQLite's 100-byte header.
    const Damage cases[] = {
        {"random header", [](const QByteArray&) { return randomBytes(8192, 1); }, false},
        {"truncated", [](const QByteArray& h) { return h.first(h.size() / 2 + 100); }, false},
        {"torn header", [](const QByteArray& h) { return h.first(60); }, false},
        {"corrupted page",
         [](const QByteArray& h) {
             // Pages count from 1, so offset 2 * 4096 = 8192 starts page 3. The header and file
             // size stay intact.
             QByteArray d = h;
             d.replace(2 * 4096, 4096, randomBytes(4096, 2));  // page 3: inside the table
             return d;
         },
         false},
        // SQLite's own recovery discards a journal it cannot use before the
        // damage shows; an empty one is left for the kept file.
        {"random header beside an empty journal",
         [](const QByteArray&) { return randomBytes(8192, 3); }, true},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        // Also removes the previous case's kept file. Names are only precise to the second, so a
        // leftover could force a suffix that the pattern below rejects.
        QDir(data()).removeRecursively();
        makeHistory();
        const QByteArray damaged = c.apply(readFile(db()));
        writeFile(db(), damaged);
        if (c.withJournal) {
            writeFile(db() + QStringLiteral("-journal"), QByteArray());
        }

        // The optional lets the store be built inside the assertion and closed before the
        // reopening below.
        std::optional<ClipboardStore> store;
        ASSERT_NO_THROW(store.emplace(data()));
        const std::optional<QString> kept = store->quarantinedDatabase();
        ASSERT_TRUE(kept.has_value());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^history\\.db\\.damaged-\\d{8}-\\d{6}$"))
                        .match(kept->mid(data().size() + 1))
                        .hasMatch())
            << kept->toStdString();
        EXPECT_EQ(readFile(*kept), damaged);
        EXPECT_EQ(QFile::exists(*kept + QStringLiteral("-journal")), c.withJournal);
        EXPECT_FALSE(QFile::exists(db() + QStringLiteral("-journal")))
            << "an old journal never meets the fresh database";

        store->save(text(QStringLiteral("after")));
        // One entry means that none of the 60 old ones came across.
        EXPECT_EQ(store->recent(0, 20).size(), 1u);
        store.reset();
        ClipboardStore reopened(data());
        EXPECT_FALSE(reopened.quarantinedDatabase()) << "the fresh history is healthy";
        EXPECT_EQ(reopened.recent(0, 20).front().content, QStringLiteral("after"));
    }
}

TEST_F(DamagedDatabaseTest, HealthyHistoriesAreNeverMoved) {
    makeHistory();
    ClipboardStore store(data());
    EXPECT_FALSE(store.quarantinedDatabase());
    EXPECT_EQ(store.recent(0, 100).size(), 60u);
    EXPECT_EQ(entries(data()),
              (QStringList{QStringLiteral("history.db"), QStringLiteral("images")}));
}

// Another process holding the file is no damage: the opening fails and
// nothing moves.
TEST_F(DamagedDatabaseTest, ALockHeldElsewhereIsNotDamage) {
    makeHistory();
    const QByteArray before = readFile(db());
    SQLite::Database other(db().toStdString(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    try {
        ClipboardStore store(data());
        ADD_FAILURE() << "opened under a foreign exclusive lock";
    } catch (const StoreError& e) {
        // The low eight bits of an extended SQLite code are its primary code, so each variant of
        // SQLITE_BUSY passes.
        EXPECT_EQ(e.code() & 0xff, SQLITE_BUSY) << e.what();
        EXPECT_NE(std::string(e.what()).find(db().toStdString()), std::string::npos) << e.what();
    }
    other.exec("ROLLBACK");
    EXPECT_EQ(entries(data()),
              (QStringList{QStringLiteral("history.db"), QStringLiteral("images")}));
    EXPECT_EQ(readFile(db()), before);
}

TEST(DatabaseQuarantine, NeverReplacesAnEarlierKeptFile) {
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("history.db"));
    // A fixed time makes the stamp predictable: 20240305-140709.
    const QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    const QString first = db + QStringLiteral(".damaged-20240305-140709");
    writeFile(first, "earlier");
    writeFile(db + QStringLiteral(".damaged-20240305-140709.2-journal"), "stray journal");
    writeFile(db, "damaged");
    writeFile(db + QStringLiteral("-journal"), "its journal");

    // .2 is free, but its journal name is not: the journal never replaces it.
    const QString kept = quarantineDatabase(db, now);
    // The plain name is taken and .2 is ruled out by its journal, so database and journal move
    // together to .3.
    EXPECT_EQ(kept, first + QStringLiteral(".3"));
    EXPECT_EQ(readFile(kept), "damaged");
    EXPECT_EQ(readFile(kept + QStringLiteral("-journal")), "its journal");
    EXPECT_EQ(readFile(first), "earlier");
    EXPECT_EQ(readFile(db + QStringLiteral(".damaged-20240305-140709.2-journal")), "stray journal");
    EXPECT_FALSE(QFile::exists(db));
    EXPECT_FALSE(QFile::exists(db + QStringLiteral(".damaged-20240305-140709.2")));
}

}  // namespace
}  // namespace stashbin
