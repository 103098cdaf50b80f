#include "ClipboardMonitor.h"

#include "ClipboardStore.h"
#include "FixedFrontmostApp.h"
#include "MemoryPasteboard.h"
#include "PngEncoder.h"
#include "TestImages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace stashbin {
namespace {

using testing::decodedPixels;
using testing::encoded;
using testing::FixedFrontmostApp;
using testing::MemoryPasteboard;
using testing::patternImage;

// One row of clip_items as another reader of the file sees it.
struct Row {
    std::int64_t id = 0;
    QString content;
    QString contentType;
    std::optional<QString> sourceApp;
    bool isPinned = false;
    bool isImage = false;
    std::optional<QString> imagePath;
    QString createdAt;
};

std::optional<QString> optionalText(const SQLite::Column& column) {
    if (column.isNull()) {
        return std::nullopt;
    }
    return QString::fromStdString(column.getString());
}

const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9, 42), Qt::UTC);
const QString kNowStored = QStringLiteral("2024-03-05 14:07:09.042");

const QRegularExpression kImageName(
    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));

class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        store = std::make_unique<ClipboardStore>(home.filePath(QStringLiteral(".stashbin")));
        app.current = QStringLiteral("XTerm");
    }

    // Created on demand, so a test can put something on the clipboard first.
    ClipboardMonitor& monitor() {
        if (!monitor_) {
            monitor_ = std::make_unique<ClipboardMonitor>(
                *store, pasteboard, app, store->imagesDirectory(), [this] { return clock(); },
                &PngEncoder::toPng);
        }
        return *monitor_;
    }

    QDateTime clock() {
        if (onClock) {
            onClock();
        }
        return kNow;
    }

    std::vector<Row> rows() const {
        SQLite::Database db(store->databasePath().toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db,
                                R"(SELECT "id", "content", "contentType", "sourceApp", "isPinned",
                                          "isImage", "imagePath", "createdAt"
                                   FROM "clip_items" ORDER BY "id")");
        std::vector<Row> result;
        while (query.executeStep()) {
            result.push_back({query.getColumn(0).getInt64(),
                              QString::fromStdString(query.getColumn(1).getString()),
                              QString::fromStdString(query.getColumn(2).getString()),
                              optionalText(query.getColumn(3)), query.getColumn(4).getInt() != 0,
                              query.getColumn(5).getInt() != 0, optionalText(query.getColumn(6)),
                              QString::fromStdString(query.getColumn(7).getString())});
        }
        return result;
    }

    QStringList imageFiles() const {
        return QDir(store->imagesDirectory()).entryList(QDir::Files | QDir::Hidden);
    }

    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs the event loop until `done` holds or `timeoutMs` has passed.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return done();
    }

    QTemporaryDir home;
    std::unique_ptr<ClipboardStore> store;
    MemoryPasteboard pasteboard;
    FixedFrontmostApp app;
    std::function<void()> onClock;

private:
    std::unique_ptr<ClipboardMonitor> monitor_;
};

TEST_F(MonitorTest, ContentPresentAtConstructionIsNeverRecorded) {
    pasteboard.offerText(QStringLiteral("copied before start"));
    monitor().checkPasteboard();
    monitor().checkPasteboard();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(pasteboard.typesReads, 0) << "a poll without a change must read nothing";
    EXPECT_EQ(pasteboard.dataReads, 0);

    pasteboard.offerText(QStringLiteral("copied after start"));
    monitor().checkPasteboard();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].content, QStringLiteral("copied after start"));
}

TEST_F(MonitorTest, ChangeIsConsumedBeforeReadingAndNeverLookedAtAgain) {
    monitor();
    pasteboard.offerText(QString());
    monitor().checkPasteboard();
    EXPECT_EQ(pasteboard.typesReads, 1);
    monitor().checkPasteboard();
    monitor().checkPasteboard();
    EXPECT_EQ(pasteboard.typesReads, 1);
    EXPECT_TRUE(rows().empty());
}

TEST_F(MonitorTest, SeveralChangesBetweenPollsGiveOneCaptureOfTheLast) {
    monitor();
    pasteboard.offer({{kMimePng, encoded(patternImage(3, 3, 1), "png")}});
    pasteboard.offerText(QStringLiteral("first"));
    pasteboard.offerText(QStringLiteral("second"));
    monitor().checkPasteboard();
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].content, QStringLiteral("second"));
    EXPECT_TRUE(imageFiles().isEmpty());
}

TEST_F(MonitorTest, SameTextTwiceGivesOneItemSameImageTwiceGivesTwo) {
    monitor();
    const QByteArray png = encoded(patternImage(4, 4, 2), "png");
    for (int i = 0; i < 2; ++i) {
        pasteboard.offerText(QStringLiteral("again"));
        monitor().checkPasteboard();
    }
    for (int i = 0; i < 2; ++i) {
        pasteboard.offer({{kMimePng, png}});
        monitor().checkPasteboard();
    }
    const auto all = rows();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].content, QStringLiteral("again"));
    EXPECT_NE(all[1].imagePath, all[2].imagePath);
    EXPECT_EQ(imageFiles().size(), 2);
}

// Plain text: classification, and the string kept exactly as copied.
struct TextCase {
    const char* name;
    QString copied;
    std::optional<QString> expectedType;  // nullopt: nothing is recorded
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class TextCaptureTest : public MonitorTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextCaptureTest, RecordsTheStringExactlyWithItsKind) {
    const TextCase& c = GetParam();
    monitor();
    pasteboard.offerText(c.copied);
    monitor().checkPasteboard();
    const auto all = rows();
    if (!c.expectedType) {
        EXPECT_TRUE(all.empty());
        return;
    }
    ASSERT_EQ(all.size(), 1u);
    const Row& row = all[0];
    EXPECT_EQ(row.content, c.copied);
    EXPECT_EQ(row.contentType, *c.expectedType);
    EXPECT_EQ(row.sourceApp, QStringLiteral("XTerm"));
    EXPECT_FALSE(row.isPinned);
    EXPECT_FALSE(row.isImage);
    EXPECT_EQ(row.imagePath, std::nullopt);
    EXPECT_EQ(row.createdAt, kNowStored);
    EXPECT_TRUE(imageFiles().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Strings, TextCaptureTest,
    ::testing::Values(
        TextCase{"https_link", QStringLiteral("https://example.com/a?b=c"), kContentTypeUrl},
        TextCase{"bare_http_scheme", QStringLiteral("http://"), kContentTypeUrl},
        TextCase{"link_with_text_after", QStringLiteral("http://x y z\nmore"), kContentTypeUrl},
        TextCase{"leading_space", QStringLiteral(" https://example.com"), kContentTypeText},
        TextCase{"upper_case_scheme", QStringLiteral("HTTPS://EXAMPLE.COM"), kContentTypeText},
        TextCase{"mixed_case_scheme", QStringLiteral("Http://example.com"), kContentTypeText},
        TextCase{"scheme_cut_short", QStringLiteral("http:/example.com"), kContentTypeText},
        TextCase{"other_scheme", QStringLiteral("ftp://example.com"), kContentTypeText},
        TextCase{"link_inside_text", QStringLiteral("see https://example.com"), kContentTypeText},
        TextCase{"only_spaces", QStringLiteral("   "), kContentTypeText},
        TextCase{"only_line_breaks", QStringLiteral("\n\r\n\t"), kContentTypeText},
        TextCase{"several_lines_untrimmed", QStringLiteral("  one\ntwo  \n"), kContentTypeText},
        TextCase{"image_label_as_text", kImageLabel, kContentTypeText},
        TextCase{"non_ascii", QStringLiteral("Grüße, 東京 🦞"), kContentTypeText},
        TextCase{"empty", QString(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What is offered together, and which offer (if any) becomes the item. The
// payloads are named here and made when a test runs, after Qt is set up.
enum class Payload { Tiff, Png, Text, Secret, Empty, Other };

struct OfferCase {
    const char* name;
    std::vector<std::pair<QString, Payload>> offers;
    enum Expect { Nothing, Text, Tiff, Png } expect;
    int dataReads;  // reads of the owner's data: only offered types, in order
};

void PrintTo(const OfferCase& c, std::ostream* out) {
    *out << c.name;
}

const QImage& tiffImage() {
    static const QImage image = patternImage(7, 5, 11);
    return image;
}
const QImage& pngImage() {
    static const QImage image = patternImage(6, 4, 99);
    return image;
}

QByteArray payload(Payload kind) {
    switch (kind) {
        case Payload::Tiff:
            return encoded(tiffImage(), "tiff");
        case Payload::Png:
            return encoded(pngImage(), "png");
        case Payload::Text:
            return QByteArrayLiteral("caption");
        case Payload::Secret:
            return QByteArrayLiteral("hunter2");
        case Payload::Empty:
            return {};
        case Payload::Other:
            return QByteArrayLiteral("other");
    }
    return {};
}

const QString kKdeHint = QStringLiteral("x-kde-passwordManagerHint");

class OfferCaptureTest : public MonitorTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferCaptureTest, RecordsTheFirstUsableOffer) {
    const OfferCase& c = GetParam();
    monitor();
    QList<QPair<QString, QByteArray>> offers;
    for (const auto& [type, kind] : c.offers) {
        offers.append({type, payload(kind)});
    }
    pasteboard.offer(offers);
    monitor().checkPasteboard();
    EXPECT_EQ(pasteboard.typesReads, 1);
    EXPECT_EQ(pasteboard.dataReads, c.dataReads);
    const auto all = rows();
    switch (c.expect) {
        case OfferCase::Nothing:
            EXPECT_TRUE(all.empty());
            EXPECT_TRUE(imageFiles().isEmpty());
            break;
        case OfferCase::Text:
            ASSERT_EQ(all.size(), 1u);
            EXPECT_FALSE(all[0].isImage);
            EXPECT_EQ(all[0].content, QStringLiteral("caption"));
            EXPECT_TRUE(imageFiles().isEmpty());
            break;
        case OfferCase::Tiff:
        case OfferCase::Png: {
            ASSERT_EQ(all.size(), 1u);
            const Row& row = all[0];
            EXPECT_TRUE(row.isImage);
            EXPECT_EQ(row.contentType, kContentTypeImage);
            EXPECT_EQ(row.content, kImageLabel);
            ASSERT_TRUE(row.imagePath.has_value());
            const QByteArray file = fileBytes(*row.imagePath);
            EXPECT_TRUE(file.startsWith("\x89PNG\r\n\x1a\n"));
            EXPECT_TRUE(decodedPixels(file) ==
                        (c.expect == OfferCase::Tiff ? tiffImage() : pngImage()))
                << "the file must hold the pixels of the chosen offer";
            EXPECT_EQ(imageFiles().size(), 1);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Offers, OfferCaptureTest,
    ::testing::Values(
        OfferCase{"png_and_text",
                  {{kMimePng, Payload::Png}, {kMimeText, Payload::Text}},
                  OfferCase::Png,
                  1},
        OfferCase{"text_listed_before_png",
                  {{kMimeText, Payload::Text}, {kMimePng, Payload::Png}},
                  OfferCase::Png,
                  1},
        OfferCase{"tiff_beats_png",
                  {{kMimePng, Payload::Png}, {kMimeTiff, Payload::Tiff}},
                  OfferCase::Tiff,
                  1},
        OfferCase{"empty_tiff_then_png",
                  {{kMimeTiff, Payload::Empty}, {kMimePng, Payload::Png}},
                  OfferCase::Png,
                  2},
        OfferCase{"empty_image_then_text",
                  {{kMimePng, Payload::Empty}, {kMimeText, Payload::Text}},
                  OfferCase::Text,
                  2},
        OfferCase{"unknown_types_only",
                  {{QStringLiteral("application/x-foo"), Payload::Other},
                   {QStringLiteral("TARGETS"), Payload::Other}},
                  OfferCase::Nothing,
                  0},
        OfferCase{"nothing_offered", {}, OfferCase::Nothing, 0},
        OfferCase{"kde_password_hint",
                  {{kMimeText, Payload::Secret}, {kKdeHint, Payload::Other}},
                  OfferCase::Nothing,
                  0},
        OfferCase{"kde_password_hint_without_value",
                  {{kKdeHint, Payload::Empty}, {kMimeText, Payload::Secret}},
                  OfferCase::Nothing,
                  0},
        OfferCase{"concealed_type",
                  {{kMimeText, Payload::Secret},
                   {QStringLiteral("application/x-nspasteboard-concealed-type"), Payload::Empty}},
                  OfferCase::Nothing,
                  0},
        OfferCase{"concealed_marker",
                  {{kMimeText, Payload::Secret},
                   {QStringLiteral("org.nspasteboard.ConcealedType"), Payload::Empty}},
                  OfferCase::Nothing,
                  0},
        OfferCase{"transient_marker_on_image",
                  {{kMimePng, Payload::Png},
                   {QStringLiteral("org.nspasteboard.TransientType"), Payload::Empty}},
                  OfferCase::Nothing,
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, ImageFileIsANewUpperCaseUuidPngWithOwnerOnlyAccess) {
    monitor();
    const QByteArray png = payload(Payload::Png);
    pasteboard.offer({{kMimePng, png}});
    monitor().checkPasteboard();
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const QString path = all[0].imagePath.value_or(QString());
    const QFileInfo info(path);
    EXPECT_TRUE(info.isAbsolute());
    EXPECT_EQ(info.absolutePath(), store->imagesDirectory());
    EXPECT_TRUE(kImageName.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
    EXPECT_EQ(fileBytes(path), png) << "PNG data is written as it came";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(all[0].sourceApp, QStringLiteral("XTerm"));
    EXPECT_EQ(all[0].createdAt, kNowStored);
}

TEST_F(MonitorTest, UndecodableImageDataIsWrittenAsItCame) {
    monitor();
    const QByteArray notAnImage = QByteArrayLiteral("II*\0this is not a TIFF at all");
    pasteboard.offer({{kMimeTiff, notAnImage}, {kMimeText, "caption"}});
    monitor().checkPasteboard();
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].isImage);
    EXPECT_EQ(fileBytes(all[0].imagePath.value_or(QString())), notAnImage);
}

TEST_F(MonitorTest, ImageIsStampedAfterItsFileIsWrittenTextWhenBuilt) {
    monitor();
    std::vector<int> filesAtStamp;
    onClock = [&] { filesAtStamp.push_back(static_cast<int>(imageFiles().size())); };
    pasteboard.offer({{kMimePng, payload(Payload::Png)}});
    monitor().checkPasteboard();
    pasteboard.offerText(QStringLiteral("text"));
    monitor().checkPasteboard();
    EXPECT_EQ(filesAtStamp, (std::vector<int>{1, 1}));
    for (const Row& row : rows()) {
        EXPECT_EQ(row.createdAt, kNowStored);
    }
}

TEST_F(MonitorTest, ImageThatCannotBeWrittenIsReportedAndNotSaved) {
    monitor();
    ASSERT_TRUE(QDir(store->imagesDirectory()).removeRecursively());
    ::testing::internal::CaptureStderr();
    pasteboard.offer({{kMimePng, payload(Payload::Png)}});
    monitor().checkPasteboard();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(store->imagesDirectory().toStdString()), std::string::npos) << errors;
    EXPECT_TRUE(rows().empty()) << "a row naming a missing picture is a lost copy shown as kept";

    pasteboard.offerText(QStringLiteral("still recorded"));
    monitor().checkPasteboard();
    ASSERT_EQ(rows().size(), 1u);
}

TEST_F(MonitorTest, NoFrontmostApplicationGivesNoSourceApp) {
    monitor();
    for (const std::optional<QString>& name :
         {std::optional<QString>(), std::optional(QString())}) {
        app.current = name;
        pasteboard.offerText(QStringLiteral("from nowhere %1").arg(rows().size()));
        monitor().checkPasteboard();
    }
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].sourceApp, std::nullopt);
    EXPECT_EQ(all[1].sourceApp, std::nullopt);
}

TEST_F(MonitorTest, FailedSaveIsReportedOnceDropsTheImageFileAndPollingGoesOn) {
    monitor();
    {
        // Another process holding the database makes every save fail at once.
        SQLite::Database other(store->databasePath().toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        ::testing::internal::CaptureStderr();
        pasteboard.offer({{kMimePng, payload(Payload::Png)}});
        monitor().checkPasteboard();
        pasteboard.offerText(QStringLiteral("lost text"));
        monitor().checkPasteboard();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
        EXPECT_EQ(errors.find("lost text"), std::string::npos) << "copied content is never logged";
        EXPECT_TRUE(imageFiles().isEmpty());
        other.exec("ROLLBACK");
    }
    EXPECT_TRUE(rows().empty());

    pasteboard.offer({{kMimePng, payload(Payload::Png)}});
    monitor().checkPasteboard();
    pasteboard.offerText(QStringLiteral("saved text"));
    monitor().checkPasteboard();
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].isImage);
    EXPECT_TRUE(QFileInfo::exists(all[0].imagePath.value_or(QString())));
    EXPECT_EQ(all[1].content, QStringLiteral("saved text"));
}

TEST_F(MonitorTest, TimerPollsEveryHalfSecondFromStartUntilStopped) {
    monitor();
    pasteboard.offerText(QStringLiteral("first"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    monitor().start();
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 1; }, 5000));
    // Qt's coarse timers may fire up to 5% early, never sooner.
    EXPECT_GE(sinceStart.elapsed(), 475);

    pasteboard.offerText(QStringLiteral("second"));
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 2; }, 5000)) << "the timer repeats";

    monitor().stop();
    pasteboard.offerText(QStringLiteral("while stopped"));
    EXPECT_FALSE(waitUntil([&] { return rows().size() == 3; }, 1200));

    monitor().start();
    ASSERT_TRUE(waitUntil([&] { return rows().size() == 3; }, 5000));
    EXPECT_EQ(rows()[2].content, QStringLiteral("while stopped"));
}

}  // namespace
}  // namespace stashbin
