#include "ClipboardStore.h"
#include "HistoryService.h"
#include "StoredDate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stashbin {
namespace {

const QDateTime kNow(QDate(2024, 3, 5), QTime(12, 0), QTimeZone::utc());

class HistoryServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    QString dataDir() const { return home.filePath(QStringLiteral(".stashbin")); }
    QString dbPath() const { return dataDir() + QStringLiteral("/history.db"); }

    void start() {
        store = std::make_unique<ClipboardStore>(dataDir());
        service = std::make_unique<HistoryService>(*store, [] { return kNow; });
        settle();
    }

    // Everything asked for has run and what it posted back is delivered.
    void settle() {
        service->waitForIdle();
        QCoreApplication::processEvents();
    }

    QStringList imageFiles() const {
        return QDir(store->imagesDirectory()).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir home;
    std::unique_ptr<ClipboardStore> store;
    std::unique_ptr<HistoryService> service;
};

// Picking an image in the popup puts its bytes on the clipboard again; the
// capture hands them back. Only bytes equal to the newest image's file are
// dropped, and without writing a file.
TEST_F(HistoryServiceTest, AnImageEqualToTheNewestImageIsNotStoredAgain) {
    start();
    const QByteArray picture(4096, 'a');
    QByteArray sameSize = picture;
    sameSize[4095] = 'b';

    service->saveImage(picture, std::nullopt);
    service->saveImage(picture, std::nullopt);  // the copy-back: dropped
    ClipItem text;
    text.content = QStringLiteral("a text in between");
    service->saveText(text);
    service->saveImage(picture, QStringLiteral("XTerm"));  // still the newest image: dropped
    service->saveImage(sameSize, std::nullopt);            // other bytes, same size
    service->saveImage(picture, std::nullopt);             // no longer the newest image
    settle();

    const auto snapshot = service->snapshot();
    ASSERT_EQ(snapshot->images.size(), 3u);
    EXPECT_EQ(imageFiles().size(), 3);
    QFile newest(*snapshot->images.front().imagePath);
    ASSERT_TRUE(newest.open(QIODevice::ReadOnly));
    EXPECT_EQ(newest.readAll(), picture);
}

// A damaged history moved aside at opening is told through the service, the
// one way problems reach the user, once.
TEST_F(HistoryServiceTest, ReportsADamagedHistoryOnceThroughItsSignal) {
    ASSERT_TRUE(QDir().mkpath(dataDir()));
    QFile damaged(dbPath());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();

    store = std::make_unique<ClipboardStore>(dataDir());
    ASSERT_TRUE(store->quarantinedDatabase());
    service = std::make_unique<HistoryService>(*store, [] { return kNow; });
    QStringList reported;
    QObject::connect(service.get(), &HistoryService::problemReported,
                     [&reported](const QString& message) { reported.append(message); });
    settle();
    service->refresh();
    settle();
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported.front().contains(*store->quarantinedDatabase()))
        << reported.front().toStdString();

    // A healthy history reports nothing.
    service.reset();
    store = std::make_unique<ClipboardStore>(dataDir());
    service = std::make_unique<HistoryService>(*store, [] { return kNow; });
    reported.clear();
    QObject::connect(service.get(), &HistoryService::problemReported,
                     [&reported](const QString& message) { reported.append(message); });
    settle();
    EXPECT_TRUE(reported.isEmpty());
}

// The history size from the settings: a smaller one trims at once, oldest
// unpinned first (with their image files), pinned entries stay; a larger
// one removes nothing and lets the history grow to it.
TEST_F(HistoryServiceTest, HistorySizeTrimsAtOnceAndGrowsBack) {
    start();
    service->saveImage(QByteArray(64, 'i'), std::nullopt);  // the oldest: trimmed with its file
    for (int i = 0; i < 100; ++i) {
        ClipItem text;
        text.content = QStringLiteral("entry %1").arg(i);
        text.isPinned = i < 3;
        service->saveText(text);
    }
    settle();
    ASSERT_EQ(imageFiles().size(), 1);

    const auto count = [this](const char* where) {
        SQLite::Database db(dbPath().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet(std::string("SELECT count(*) FROM clip_items WHERE ") + where)
            .getInt();
    };
    service->setHistorySize(50);
    settle();
    EXPECT_EQ(count("isPinned = 0"), 50);
    EXPECT_EQ(count("isPinned = 1"), 3);
    EXPECT_EQ(count("isPinned = 0 AND content = 'entry 50'"), 1) << "the newest 50 are kept";
    EXPECT_EQ(count("isPinned = 0 AND content = 'entry 49'"), 0);
    EXPECT_TRUE(imageFiles().isEmpty());
    EXPECT_EQ(service->snapshot()->all.front().content, QStringLiteral("entry 99"));

    service->setHistorySize(80);
    settle();
    EXPECT_EQ(count("isPinned = 0"), 50) << "a larger size removes nothing";
    for (int i = 100; i < 140; ++i) {
        ClipItem text;
        text.content = QStringLiteral("entry %1").arg(i);
        service->saveText(text);
    }
    settle();
    EXPECT_EQ(count("isPinned = 0"), 80);
    EXPECT_EQ(count("isPinned = 1"), 3);
}

// A fetch answers on the service's thread with the whole entry, and with
// nothing for an unknown id or a read that fails.
TEST_F(HistoryServiceTest, FetchAnswersOnItsThreadAlsoWhenTheReadFails) {
    start();
    ClipItem text;
    text.content = QString(ClipboardStore::kPreviewLength + 10, QChar(u'x'));
    service->saveText(text);
    settle();
    const std::int64_t id = *service->snapshot()->all.front().id;

    struct Answer {
        bool called = false;
        std::optional<ClipItem> item;
        bool onMainThread = false;
    };
    const auto fetch = [this](std::int64_t which) {
        auto answer = std::make_shared<Answer>();
        service->fetchItem(which, [answer](std::optional<ClipItem> item) {
            answer->called = true;
            answer->item = std::move(item);
            answer->onMainThread = QThread::currentThread() == qApp->thread();
        });
        settle();
        return answer;
    };

    const auto whole = fetch(id);
    ASSERT_TRUE(whole->called);
    EXPECT_TRUE(whole->onMainThread);
    ASSERT_TRUE(whole->item);
    EXPECT_EQ(whole->item->content.size(), ClipboardStore::kPreviewLength + 10);

    const auto unknown = fetch(id + 100);
    EXPECT_TRUE(unknown->called);
    EXPECT_FALSE(unknown->item);

    SQLite::Database(dbPath().toStdString(), SQLite::OPEN_READWRITE)
        .exec(R"(DROP TABLE "clip_items")");
    const auto failed = fetch(id);
    EXPECT_TRUE(failed->called);
    EXPECT_TRUE(failed->onMainThread);
    EXPECT_FALSE(failed->item);
}

// Destroying the service lets every save already asked for commit.
TEST_F(HistoryServiceTest, DestructionCommitsEverySaveAskedFor) {
    start();
    for (int i = 0; i < 200; ++i) {
        ClipItem text;
        text.content = QStringLiteral("copy %1").arg(i);
        service->saveText(text);
    }
    service.reset();
    store.reset();
    EXPECT_EQ(ClipboardStore(dataDir()).recent(0, 1000).size(), 200u);
}

// Fills the history with `contents`, newest first, through a connection
// of its own in one transaction (500 saves one by one would take long), before
// the service starts.
void fillHistory(const QString& databasePath, const std::vector<QString>& contents) {
    ClipboardStore(QFileInfo(databasePath).path());  // creates the table
    SQLite::Database db(databasePath.toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Transaction transaction(db);
    SQLite::Statement insert(db,
                             "INSERT INTO clip_items (content, contentType, isPinned, isImage, "
                             "createdAt) VALUES (?, 'text', 0, 0, ?)");
    for (std::size_t i = 0; i < contents.size(); ++i) {
        insert.bind(1, contents[i].toStdString());
        insert.bind(2, encodeStoredDate(kNow.addSecs(-static_cast<qint64>(i))).toStdString());
        insert.exec();
        insert.reset();
    }
    transaction.commit();
}

// The older matches of a search, and whether the answer came.
struct Answer {
    bool came = false;
    std::vector<ClipItem> items;
    std::vector<QString> contents;
};

std::function<void(std::vector<ClipItem>)> into(Answer& answer) {
    return [&answer](std::vector<ClipItem> items) {
        answer.came = true;
        for (const ClipItem& item : items) {
            answer.contents.push_back(item.content);
        }
        answer.items = std::move(items);
    };
}

// A search reaches every text of the history beyond the 20 the All tab lists,
// newest first, 200 at most, matched as the listed rows are matched: case
// folded, over the leading kPreviewLength code units of a long entry.
TEST_F(HistoryServiceTest, SearchOlderReachesTheWholeHistory) {
    const qsizetype cut = ClipboardStore::kPreviewLength;
    std::vector<QString> contents;
    for (int i = 0; i < 500; ++i) {
        contents.push_back(QStringLiteral("entry %1").arg(i));
    }
    contents[5] += QStringLiteral(" Needle (listed)");
    contents[400] += QStringLiteral(" NEEDLE at 400");
    // Long entries: a match inside the leading part is found, one after it not.
    contents[300] = QStringLiteral("needle up front ") + QString(3 * cut, QChar(0x00E9));
    contents[301] = QString(cut, QLatin1Char('x')) + QStringLiteral("needle after the cut");
    fillHistory(dbPath(), contents);
    SQLite::Database(dbPath().toStdString(), SQLite::OPEN_READWRITE)
        .exec(
            "UPDATE clip_items SET contentType = 'url', sourceApp = 'Firefox', isPinned = 1 "
            "WHERE content LIKE '%at 400'");
    start();
    ASSERT_EQ(service->snapshot()->all.size(), 20u);

    const struct {
        QString search;
        std::size_t count;
        QString first;
        QString last;
    } cases[] = {
        {QStringLiteral("nEEDLE"), 2, contents[300].left(cut), contents[400]},
        {QStringLiteral("entry 400 needle"), 1, contents[400], contents[400]},
        {QStringLiteral("entry"), 200, contents[20], contents[219]},
        {QStringLiteral("ÉÉÉ"), 1, contents[300].left(cut), contents[300].left(cut)},
        {QStringLiteral("after the cut"), 0, {}, {}},
        {QStringLiteral("entry 1"), 100, contents[100], contents[199]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.search.toStdString());
        Answer answer;
        service->searchOlder(c.search, into(answer));
        settle();
        ASSERT_TRUE(answer.came);
        ASSERT_EQ(answer.contents.size(), c.count);
        if (c.count > 0) {
            EXPECT_EQ(answer.contents.front(), c.first);
            EXPECT_EQ(answer.contents.back(), c.last);
        }
    }

    // A found entry is the one a list gives, field for field.
    Answer answer;
    service->searchOlder(QStringLiteral("needle"), into(answer));
    settle();
    ClipboardStore reader(dataDir());
    ASSERT_EQ(answer.items.size(), 2u);
    EXPECT_EQ(answer.items[0], reader.recent(300, 1).at(0));
    EXPECT_EQ(answer.items[1], reader.recent(400, 1).at(0));
    EXPECT_EQ(answer.items[1].sourceApp, QStringLiteral("Firefox"));
}

// Only the latest search is answered: one asked for before a newer one is
// not, whether it had not begun, or its answer was on its way.
TEST_F(HistoryServiceTest, OnlyTheLatestSearchIsAnswered) {
    std::vector<QString> contents(30, QStringLiteral("old a"));
    contents[25] = QStringLiteral("old b");
    fillHistory(dbPath(), contents);
    start();

    Answer skipped;
    Answer latest;
    service->searchOlder(QStringLiteral("a"), into(skipped));
    service->searchOlder(QStringLiteral("b"), into(latest));
    settle();
    EXPECT_FALSE(skipped.came);
    EXPECT_EQ(latest.contents, std::vector<QString>{QStringLiteral("old b")});

    Answer dropped;
    Answer answered;
    service->searchOlder(QStringLiteral("a"), into(dropped));
    service->waitForIdle();  // its answer waits in this thread's queue
    service->searchOlder(QStringLiteral("b"), into(answered));
    settle();
    EXPECT_FALSE(dropped.came);
    EXPECT_TRUE(answered.came);

    // A withdrawn request gets no answer; withdrawing a stale one changes
    // nothing for the latest.
    Answer withdrawn;
    Answer kept;
    const std::uint64_t first = service->searchOlder(QStringLiteral("a"), into(withdrawn));
    service->cancelSearch(first);
    settle();
    EXPECT_FALSE(withdrawn.came);
    service->searchOlder(QStringLiteral("a"), into(kept));
    service->cancelSearch(first);
    settle();
    EXPECT_EQ(kept.contents.size(), 9u);
}

}  // namespace
}  // namespace stashbin
