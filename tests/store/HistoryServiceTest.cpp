#include "ClipboardStore.h"
#include "HistoryService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

}  // namespace
}  // namespace stashbin
