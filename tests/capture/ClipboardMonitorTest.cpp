// The monitor against an in-memory clipboard and a real history (store and
// service on a temporary directory). Rows are read from the file with a
// connection of the test's own once the history is idle.

#include "ClipboardMonitor.h"

#include "ClipboardStore.h"
#include "FixedFrontmostApp.h"
#include "HistoryService.h"
#include "MemoryClipboardSource.h"
#include "PngEncoder.h"
#include "RecordingPause.h"
#include "TestImages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace stashbin {
namespace {

using namespace std::chrono_literals;
using testing::decodedPixels;
using testing::encoded;
using testing::FixedFrontmostApp;
using testing::MemoryClipboardSource;
using testing::patternImage;
using Status = ClipboardData::Status;
using SteadyClock = std::chrono::steady_clock;

// One row of clip_items as another reader of the file sees it.
struct Row {
    std::int64_t id = 0;
    QByteArray content;  // UTF-8, exactly as stored
    QString contentType;
    // Empty when the column is NULL, which is not the same as an empty string.
    std::optional<QString> sourceApp;
    bool isPinned = false;
    bool isImage = false;
    std::optional<QString> imagePath;
    QString createdAt;
};

// Keeps NULL apart from an empty string, so a test that expects std::nullopt fails when "" was
// stored instead.
std::optional<QString> optionalText(const SQLite::Column& column) {
    if (column.isNull()) {
        return std::nullopt;
    }
    return QString::fromStdString(column.getString());
}

// The one time the history's clock ever gives in these tests. The 42 ms are there to show the
// padding of the stored form, where they become ".042".
const QDateTime kNow(QDate(2024, 3, 5), QTime(14, 7, 9, 42), QTimeZone::utc());
const QString kNowStored = QStringLiteral("2024-03-05 14:07:09.042");

// Anchored at both ends and without a case option, so a lower-case UUID, a directory part or a
// second suffix does not match.
const QRegularExpression kImageName(
    QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.png$"));

const QString kUtf8 = QStringLiteral("UTF8_STRING");
const QString kUtf8Plain = QStringLiteral("text/plain;charset=utf-8");
const QString kString = QStringLiteral("STRING");
const QString kPlain = QStringLiteral("text/plain");
const QString kTiff = QStringLiteral("image/tiff");
const QString kPng = QStringLiteral("image/png");

class MonitorTest : public ::testing::Test {
protected:
    // The body runs once all members are built, so the monitor already refers to `app`; it sees
    // this name because it asks for the name at each capture.
    MonitorTest() { app.current = QStringLiteral("XTerm"); }

    // Runs after every test, also when the thread was never started or the test has stopped it
    // already, so stop() has to accept both.
    void TearDown() override { monitor.stop(); }

    std::vector<Row> rows() {
        // A capture hands its row to the history's thread and returns. Without this wait a row
        // still in the queue would be missing, and a test that expects no rows could pass too
        // early.
        history.waitForIdle();
        SQLite::Database db(store.databasePath().toStdString(), SQLite::OPEN_READONLY);
        // The capture thread may be saving meanwhile (a burst still running).
        db.setBusyTimeout(5000);
        SQLite::Statement query(db,
                                R"(SELECT "id", "content", "contentType", "sourceApp", "isPinned",
                                          "isImage", "imagePath", "createdAt"
                                   FROM "clip_items" ORDER BY "id")");
        std::vector<Row> result;
        while (query.executeStep()) {
            // The string takes its length from the column and the QByteArray takes it from the
            // string, so a NUL inside the text does not cut it: "a\0b" comes back as 3 bytes.
            const std::string content = query.getColumn(1).getString();
            result.push_back({query.getColumn(0).getInt64(),
                              QByteArray(content.data(), static_cast<qsizetype>(content.size())),
                              QString::fromStdString(query.getColumn(2).getString()),
                              optionalText(query.getColumn(3)), query.getColumn(4).getInt() != 0,
                              query.getColumn(5).getInt() != 0, optionalText(query.getColumn(6)),
                              QString::fromStdString(query.getColumn(7).getString())});
        }
        return result;
    }

    // Hidden files count too, so a leftover whose name starts with a dot would make the size
    // checks fail. The result holds bare names, not paths.
    QStringList imageFiles() const {
        return QDir(store.imagesDirectory()).entryList(QDir::Files | QDir::Hidden);
    }

    // A missing or unreadable file gives no bytes, and so does the empty path that tests pass when
    // a row has no image path. The comparison that follows then fails instead of the test
    // crashing.
    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Polls `done` until it holds or `timeout` passes.
    static bool waitUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds timeout = 10s) {
        const auto deadline = SteadyClock::now() + timeout;
        while (!done()) {
            // Looked at after `done` has failed, so `done` runs at least once. A slow `done` can
            // carry the wait past the timeout, because it is not cut short.
            if (SteadyClock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // Polls the file until `done` holds for its rows or `timeout` passes.
    bool waitForRows(const std::function<bool(const std::vector<Row>&)>& done,
                     std::chrono::milliseconds timeout = 10s) {
        const auto deadline = SteadyClock::now() + timeout;
        // Every round is a full rows() call, which waits for the history and opens the file again.
        // The timeout is therefore a lower bound for giving up, not an exact limit.
        while (!done(rows())) {
            if (SteadyClock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The hook runs before the time is handed out, so it sees the state at the moment a row is
    // stamped. The time itself stands still, so any difference between two stored times is made by
    // the history.
    QDateTime clock() {
        if (onClock) {
            onClock();
        }
        return kNow;
    }

    // The order of these members matters. The store lives inside `home`, the history's clock reads
    // `onClock` from another thread, and the monitor refers to the source, the application, the
    // history and the pause. Each is therefore declared before what uses it, and destruction runs
    // the other way: the monitor goes first and the directory last.
    QTemporaryDir home;
    ClipboardStore store{home.filePath(QStringLiteral(".stashbin"))};
    std::function<void()> onClock;  // runs on the store's thread
    HistoryService history{store, [this] { return clock(); }};
    MemoryClipboardSource source;
    FixedFrontmostApp app;
    RecordingPause pause;
    ClipboardMonitor monitor{source, app, history, &PngEncoder::toPng, &pause};
};

// Text: the string kept exactly as copied, with its kind.
struct TextCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores.
    const char* name;
    QString copied;
    std::optional<QString> expectedType;  // nullopt: nothing is recorded
};

// Lets GoogleTest show a failing case by its name instead of dumping the bytes of the struct. The
// other case types below have the same function for the same reason.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class TextCaptureTest : public MonitorTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextCaptureTest, RecordsTheStringExactlyWithItsKind) {
    const TextCase& c = GetParam();
    source.offerText(c.copied.toUtf8());
    monitor.captureNow();
    const auto all = rows();
    // A case without a type expects no row at all, so there is nothing further to compare.
    if (!c.expectedType) {
        EXPECT_TRUE(all.empty());
        return;
    }
    ASSERT_EQ(all.size(), 1u);
    const Row& row = all[0];
    // Compared as stored bytes, so trimming, changed line breaks or a lost NUL would show up here.
    EXPECT_EQ(row.content, c.copied.toUtf8());
    EXPECT_EQ(row.contentType, *c.expectedType);
    // An empty optional never equals a value, so a NULL source application fails here as well.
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
        TextCase{"nul_byte_kept", QString::fromUtf8("a\0b", 3), kContentTypeText},
        TextCase{"empty", QString(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Which text target is read, and how its bytes are decoded.
struct EncodingCase {
    const char* name;
    // In the order the owner lists them. The cases with two targets list the less wanted one
    // first, so taking the first text target would fail them.
    std::vector<std::pair<QString, QByteArray>> offers;
    QByteArray expectedUtf8;  // empty: nothing is recorded
    QString expectedRead;     // the one target read
};

void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.name;
}

class TextEncodingTest : public MonitorTest, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(TextEncodingTest, ReadsTheBestTextTargetOnce) {
    const EncodingCase& c = GetParam();
    std::vector<MemoryClipboardSource::Offer> offers;
    for (const auto& [target, bytes] : c.offers) {
        offers.push_back({target, MemoryClipboardSource::ok(bytes)});
    }
    source.offer(offers);
    monitor.captureNow();
    // A list of exactly one target shows both that no second target was tried and that the chosen
    // one was not read twice.
    EXPECT_EQ(source.readTargets(), QStringList{c.expectedRead});
    const auto all = rows();
    if (c.expectedUtf8.isEmpty()) {
        EXPECT_TRUE(all.empty());
        return;
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].content, c.expectedUtf8);
}

// The pairs together give the order UTF8_STRING, then text/plain;charset=utf-8, then STRING, then
// text/plain. STRING is decoded as Latin-1, so the byte FC becomes "ü", while text/plain is
// decoded as UTF-8, so C3 A9 becomes "é". A byte that is not valid UTF-8 turns into U+FFFD, stored
// as EF BF BD. Some literals are split in two because a hex escape takes in all hex digits after
// it: "\xdfe" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Targets, TextEncodingTest,
    ::testing::Values(
        EncodingCase{"string_is_latin1",
                     {{kString,
                       "Gr\xfc\xdf"
                       "e \xa9"}},
                     "Grüße ©",
                     kString},
        EncodingCase{"utf8_before_string", {{kString, "latin"}, {kUtf8, "Grüße"}}, "Grüße", kUtf8},
        EncodingCase{"utf8_mime_before_string",
                     {{kString, "latin"}, {kUtf8Plain, "東京"}},
                     "東京",
                     kUtf8Plain},
        EncodingCase{
            "utf8_string_before_utf8_mime", {{kUtf8Plain, "mime"}, {kUtf8, "atom"}}, "atom", kUtf8},
        EncodingCase{
            "string_before_plain", {{kPlain, "plain"}, {kString, "string"}}, "string", kString},
        EncodingCase{"plain_alone_is_utf8", {{kPlain, "caf\xc3\xa9"}}, "café", kPlain},
        EncodingCase{"invalid_utf8_replaced",
                     {{kUtf8,
                       "a\xff"
                       "b"}},
                     "a\xef\xbf\xbd"
                     "b",
                     kUtf8}),
    [](const auto& info) { return std::string(info.param.name); });

// What is offered together, and which offer (if any) becomes the entry.
enum class Payload { Tiff, Png, Text, Secret, Empty, Other };

struct OfferCase {
    const char* name;
    std::vector<std::pair<QString, Payload>> offers;
    // Tiff and Png both stand for one image row; they differ in whose pixels the written file must
    // hold.
    enum Expect { Nothing, Text, Tiff, Png } expect;
    QStringList reads;  // the targets read, in order
};

void PrintTo(const OfferCase& c, std::ostream* out) {
    *out << c.name;
}

// The two pictures differ in size (7x5 here, 6x4 below) and in seed, so a comparison of pixels
// tells which offer was recorded. Each is built once, and the offer and the check use the same
// one.
const QImage& tiffImage() {
    static const QImage image = patternImage(7, 5, 11);
    return image;
}
const QImage& pngImage() {
    static const QImage image = patternImage(6, 4, 99);
    return image;
}

// The bytes an owner answers with for each kind. Empty is an offer that is listed and answered,
// but with no data, which is different from a read that fails.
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
    // No enumerator gets here; it gives the function a result on every path.
    return {};
}

const QString kKdeHint = QStringLiteral("x-kde-passwordManagerHint");

class OfferCaptureTest : public MonitorTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(OfferCaptureTest, RecordsTheTextElseTheImage) {
    const OfferCase& c = GetParam();
    std::vector<MemoryClipboardSource::Offer> offers;
    for (const auto& [type, kind] : c.offers) {
        offers.push_back({type, MemoryClipboardSource::ok(payload(kind))});
    }
    source.offer(offers);
    monitor.captureNow();
    // The list is asked for once per capture, and both the choice of target and the check for
    // secret markers work from that one answer.
    EXPECT_EQ(source.targetsCalls(), 1);
    // Compares the order as well as the set, so a target that was read and then thrown away fails
    // the case even when the right row came out.
    EXPECT_EQ(source.readTargets(), c.reads);
    const auto all = rows();
    switch (c.expect) {
        case OfferCase::Nothing:
            EXPECT_TRUE(all.empty());
            // An image file without a row would stay on disk with nothing pointing to it, so the
            // directory is checked besides the table.
            EXPECT_TRUE(imageFiles().isEmpty());
            break;
        case OfferCase::Text:
            ASSERT_EQ(all.size(), 1u);
            EXPECT_FALSE(all[0].isImage);
            EXPECT_EQ(all[0].content, QByteArray("caption"));
            EXPECT_TRUE(imageFiles().isEmpty());
            break;
        case OfferCase::Tiff:
        case OfferCase::Png: {
            ASSERT_EQ(all.size(), 1u);
            const Row& row = all[0];
            EXPECT_TRUE(row.isImage);
            EXPECT_EQ(row.contentType, kContentTypeImage);
            EXPECT_EQ(row.content, kImageLabel.toUtf8());
            ASSERT_TRUE(row.imagePath.has_value());
            const QByteArray file = fileBytes(*row.imagePath);
            // The PNG signature is expected for the TIFF offer too: its data is converted before
            // it is written.
            EXPECT_TRUE(file.startsWith("\x89PNG\r\n\x1a\n"));
            // Pixels are compared, not bytes, because a converted TIFF has no original PNG bytes
            // to match.
            EXPECT_TRUE(decodedPixels(file) ==
                        (c.expect == OfferCase::Tiff ? tiffImage() : pngImage()))
                << "the file must hold the pixels of the chosen offer";
            // Exactly one file also means that writing left no temporary file behind.
            EXPECT_EQ(imageFiles().size(), 1);
            break;
        }
    }
}

// The reads are tried in the order text, PNG, TIFF, and the next one is tried only when the one
// before is not offered or gives no data. So empty text beside a PNG reads UTF8_STRING and then
// image/png, and a filled PNG stops the search before TIFF. The cases with a marker expect no
// reads at all: the name in the target list is enough, in either case for the KDE hint, and
// whether the marker itself carries data makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Offers, OfferCaptureTest,
    ::testing::Values(
        // Text wins over a picture offered beside it (a spreadsheet's cells,
        // a rich text editor's selection); the picture is never read.
        OfferCase{"png_and_text",
                  {{kPng, Payload::Png}, {kUtf8, Payload::Text}},
                  OfferCase::Text,
                  {kUtf8}},
        OfferCase{"text_listed_before_png",
                  {{kUtf8, Payload::Text}, {kPng, Payload::Png}},
                  OfferCase::Text,
                  {kUtf8}},
        OfferCase{"latin1_text_and_tiff",
                  {{kTiff, Payload::Tiff}, {kString, Payload::Text}},
                  OfferCase::Text,
                  {kString}},
        // What LibreOffice Calc offers for copied cells.
        OfferCase{"spreadsheet_cells",
                  {{kUtf8Plain, Payload::Text},
                   {kUtf8, Payload::Text},
                   {QStringLiteral("text/html"), Payload::Other},
                   {kPng, Payload::Png}},
                  OfferCase::Text,
                  {kUtf8}},
        // A picture alone (a screenshot, Copy Image) is an image entry.
        OfferCase{"png_alone", {{kPng, Payload::Png}}, OfferCase::Png, {kPng}},
        OfferCase{"png_and_html",
                  {{QStringLiteral("text/html"), Payload::Other}, {kPng, Payload::Png}},
                  OfferCase::Png,
                  {kPng}},
        OfferCase{"empty_text_then_png",
                  {{kUtf8, Payload::Empty}, {kPng, Payload::Png}},
                  OfferCase::Png,
                  {kUtf8, kPng}},
        // X11 owners make TIFF only when asked: it is never asked for
        // while PNG is there.
        OfferCase{"png_beats_tiff",
                  {{kTiff, Payload::Tiff}, {kPng, Payload::Png}},
                  OfferCase::Png,
                  {kPng}},
        OfferCase{"empty_png_then_tiff",
                  {{kTiff, Payload::Tiff}, {kPng, Payload::Empty}},
                  OfferCase::Tiff,
                  {kPng, kTiff}},
        OfferCase{"unknown_types_only",
                  {{QStringLiteral("application/x-foo"), Payload::Other},
                   {QStringLiteral("TARGETS"), Payload::Other}},
                  OfferCase::Nothing,
                  {}},
        OfferCase{"nothing_offered", {}, OfferCase::Nothing, {}},
        OfferCase{"kde_password_hint",
                  {{kUtf8, Payload::Secret}, {kKdeHint, Payload::Other}},
                  OfferCase::Nothing,
                  {}},
        OfferCase{"kde_password_hint_other_case",
                  {{QStringLiteral("X-KDE-PasswordManagerHint"), Payload::Empty},
                   {kUtf8, Payload::Secret}},
                  OfferCase::Nothing,
                  {}},
        OfferCase{"concealed_type",
                  {{kUtf8, Payload::Secret},
                   {QStringLiteral("application/x-nspasteboard-concealed-type"), Payload::Empty}},
                  OfferCase::Nothing,
                  {}},
        OfferCase{"concealed_marker",
                  {{kUtf8, Payload::Secret},
                   {QStringLiteral("org.nspasteboard.ConcealedType"), Payload::Empty}},
                  OfferCase::Nothing,
                  {}},
        OfferCase{"transient_marker_on_image",
                  {{kPng, Payload::Png},
                   {QStringLiteral("org.nspasteboard.TransientType"), Payload::Empty}},
                  OfferCase::Nothing,
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Copied files: which offer of a file manager (or of another program that
// offers a URI list) becomes the entry, of which kind and content.
const QString kUriList = QStringLiteral("text/uri-list");
const QString kGnomeFiles = QStringLiteral("x-special/gnome-copied-files");
const QString kKdeCut = QStringLiteral("application/x-kde-cutselection");

struct FilesCase {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> offers;
    QString expectedType;
    QByteArray expectedContent;
    QStringList reads;  // the targets read, in order
};

void PrintTo(const FilesCase& c, std::ostream* out) {
    *out << c.name;
}

class FilesCaptureTest : public MonitorTest, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(FilesCaptureTest, RecordsTheUriListAsFilesWhenItNamesFiles) {
    const FilesCase& c = GetParam();
    std::vector<MemoryClipboardSource::Offer> offers;
    for (const auto& [target, bytes] : c.offers) {
        offers.push_back({target, MemoryClipboardSource::ok(bytes)});
    }
    source.offer(offers);
    monitor.captureNow();
    EXPECT_EQ(source.readTargets(), c.reads);
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].contentType, c.expectedType);
    EXPECT_EQ(all[0].content, c.expectedContent);
    EXPECT_FALSE(all[0].isImage);
    EXPECT_EQ(all[0].sourceApp, QStringLiteral("XTerm"));
}

const QByteArray kTwoFiles = "file:///tmp/My%20Report.pdf\nfile:///tmp/photos/";
// As PCManFM serves it: a NUL after the last URI.
const QByteArray kPcmanfmList =
    QByteArrayLiteral("file:///tmp/My%20Report.pdf\r\nfile:///tmp/photos/") + '\0';

INSTANTIATE_TEST_SUITE_P(
    Offers, FilesCaptureTest,
    ::testing::Values(
        // PCManFM: no text at all; CRLF between the URIs, none after the
        // last, and a NUL at the end. gnome-copied-files is left unread.
        FilesCase{"pcmanfm",
                  {{kUriList, kPcmanfmList},
                   {kGnomeFiles, "copy\nfile:///tmp/My%20Report.pdf\nfile:///tmp/photos/"},
                   {kKdeCut, "0"}},
                  kContentTypeFiles,
                  kTwoFiles,
                  {kUriList}},
        // GTK's list: CRLF after every URI; the paths as text beside it are
        // never read.
        FilesCase{"uri_list_and_paths_as_text",
                  {{kUtf8, "/tmp/My Report.pdf\n/tmp/photos"},
                   {kUriList, "file:///tmp/My%20Report.pdf\r\nfile:///tmp/photos/\r\n"},
                   {kGnomeFiles, "copy\nfile:///tmp/My%20Report.pdf\nfile:///tmp/photos/"}},
                  kContentTypeFiles,
                  kTwoFiles,
                  {kUriList}},
        FilesCase{"comments_blank_lines_and_spaces",
                  {{kUriList,
                    "# from a test\r\n\r\n  file:///tmp/My%20Report.pdf \n"
                    "#file:///not/this\nfile:///tmp/photos/\n\n"}},
                  kContentTypeFiles,
                  kTwoFiles,
                  {kUriList}},
        // A file manager that offers only GNOME's list (older Thunar); a cut
        // gives the same entry.
        FilesCase{"gnome_list_and_text",
                  {{kGnomeFiles, "copy\nfile:///tmp/My%20Report.pdf\nfile:///tmp/photos/\n"},
                   {kUtf8, "/tmp/My Report.pdf"}},
                  kContentTypeFiles,
                  kTwoFiles,
                  {kGnomeFiles}},
        FilesCase{"gnome_list_cut",
                  {{kGnomeFiles, "cut\r\nfile:///tmp/My%20Report.pdf\r\nfile:///tmp/photos/"}},
                  kContentTypeFiles,
                  kTwoFiles,
                  {kGnomeFiles}},
        // Files a file manager names on a remote folder are files too.
        FilesCase{
            "remote_files_of_a_file_manager",
            {{kUriList, "sftp://host/srv/a.txt\r\n"}, {kGnomeFiles, "copy\nsftp://host/srv/a.txt"}},
            kContentTypeFiles,
            "sftp://host/srv/a.txt",
            {kUriList}},
        FilesCase{"one_file_among_links",
                  {{kUriList, "https://example.com/\r\nfile:///tmp/a\r\n"}},
                  kContentTypeFiles,
                  "https://example.com/\nfile:///tmp/a",
                  {kUriList}},
        // A list of links alone (a link dragged from a browser) is no file:
        // the text beside it wins, else its URIs are a text.
        FilesCase{"link_list_and_text",
                  {{kUriList, "https://example.com/\r\n"}, {kUtf8, "caption"}},
                  kContentTypeText,
                  "caption",
                  {kUriList, kUtf8}},
        FilesCase{"link_list_alone",
                  {{kUriList, "https://example.com/a\r\nhttps://example.com/b\r\n"}},
                  kContentTypeUrl,
                  "https://example.com/a\nhttps://example.com/b",
                  {kUriList}},
        FilesCase{"empty_list_and_text",
                  {{kUriList, "\r\n"}, {kUtf8, "caption"}},
                  kContentTypeText,
                  "caption",
                  {kUriList, kUtf8}},
        FilesCase{"gnome_list_without_action",
                  {{kGnomeFiles, "file:///tmp/a\n"}, {kUtf8, "caption"}},
                  kContentTypeText,
                  "caption",
                  {kGnomeFiles, kUtf8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, PngBesideALinkListIsTheImage) {
    source.offer({{kUriList, MemoryClipboardSource::ok("https://example.com/cat.png\r\n")},
                  {kPng, MemoryClipboardSource::ok(payload(Payload::Png))}});
    monitor.captureNow();
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].isImage);
}

// A list that fails to arrive is told, and the paths offered beside it are
// not recorded in its place.
TEST_F(MonitorTest, AFailedFileListRecordsNothingAndIsTold) {
    source.offer({{kUriList, MemoryClipboardSource::failed(Status::TimedOut)},
                  {kUtf8, MemoryClipboardSource::ok("/tmp/a")}});
    ::testing::internal::CaptureStderr();
    monitor.captureNow();
    history.waitForIdle();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(source.readTargets(), QStringList{kUriList});
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find("file list"), std::string::npos) << errors;
}

// The same files copied again (by another file manager, or the entry put
// back from the popup) are the same entry, as a text is; after another copy
// they come again at the top.
TEST_F(MonitorTest, TheSameFilesTwiceGiveOneEntry) {
    const std::vector<QByteArray> lists = {
        kPcmanfmList,
        "file:///tmp/My%20Report.pdf\r\nfile:///tmp/photos/\r\n",
        "file:///tmp/My%20Report.pdf\nfile:///tmp/photos/\n",
    };
    for (const QByteArray& list : lists) {
        source.offer({{kUriList, MemoryClipboardSource::ok(list)}});
        monitor.captureNow();
    }
    source.offerText("between");
    monitor.captureNow();
    source.offer({{kUriList, MemoryClipboardSource::ok(lists[1])}});
    monitor.captureNow();
    const auto all = rows();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].content, kTwoFiles);
    EXPECT_EQ(all[1].content, QByteArray("between"));
    EXPECT_EQ(all[2].content, kTwoFiles);
    EXPECT_EQ(all[2].contentType, kContentTypeFiles);
}

// A read that ends without data records nothing. A capture that records
// nothing because of it says why in one line, without the content; a PNG
// lost for being too large is told even when its TIFF is recorded instead.
struct FailedReadCase {
    const char* name;
    Status status;
    // Looked for as a part of the line, so the rest of the wording is free to change.
    const char* reason;  // a phrase of the line; null: no line at all
    // Whether the lost PNG gets its line even though the TIFF beside it was recorded.
    bool toldBesideFallback;
};

void PrintTo(const FailedReadCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedReadTest : public MonitorTest, public ::testing::WithParamInterface<FailedReadCase> {};

// Runs two captures on one monitor, first with a text read that fails and then with a PNG read
// that fails. The source's list of reads and the rows carry over from the first round to the
// second, so the checks of the second round and those after the loop cover both.
TEST_P(FailedReadTest, RecordsNothingAndSaysWhyOnce) {
    const FailedReadCase& c = GetParam();
    for (const QString& target : {kUtf8, kPng}) {
        const bool text = target == kUtf8;
        std::vector<MemoryClipboardSource::Offer> offers{
            {target, MemoryClipboardSource::failed(c.status)}};
        if (text) {
            // A failed text read is followed neither by a lesser text target
            // nor by the picture offered beside it.
            offers.push_back({kString, MemoryClipboardSource::ok("secret fallback")});
            offers.push_back({kPng, MemoryClipboardSource::ok(payload(Payload::Png))});
        } else {
            offers.push_back({kTiff, MemoryClipboardSource::ok(payload(Payload::Tiff))});
        }
        source.offer(offers);
        ::testing::internal::CaptureStderr();
        monitor.captureNow();
        // Done while standard error is still being captured, so that a line printed by the
        // history's thread would be counted too.
        history.waitForIdle();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        if (text) {
            // Neither the STRING text nor the picture beside the failed read may have become a
            // row.
            EXPECT_TRUE(rows().empty());
            EXPECT_EQ(source.readTargets(), QStringList{kUtf8});
        } else {
            // The first entry is left from the text round; this round added the PNG that failed
            // and then the TIFF.
            EXPECT_EQ(source.readTargets(), (QStringList{kUtf8, kPng, kTiff}));
        }
        // For a timeout the text round expects one line and the image round none, because the TIFF
        // was recorded. Too large expects one line in both rounds, and an interrupted read has no
        // phrase and so expects none in either.
        const bool told = c.reason != nullptr && (text || c.toldBesideFallback);
        // Counting line ends checks that there is one message and that it does not run over
        // several lines.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), told ? 1 : 0) << errors;
        if (told) {
            EXPECT_NE(errors.find(text ? "text" : "image"), std::string::npos) << errors;
            EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
        }
        // The word occurs in the offered STRING text and in none of the expected phrases, so
        // finding it means that clipboard content was printed.
        EXPECT_EQ(errors.find("secret"), std::string::npos) << "content is never logged";
    }
    // A PNG that could not be read falls back to the TIFF offered with it.
    const auto all = rows();
    // One row after two captures: it is the TIFF of the second round, since the first recorded
    // nothing.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].isImage);
    EXPECT_TRUE(decodedPixels(fileBytes(all[0].imagePath.value_or(QString()))) == tiffImage());
}

// Interrupted has no phrase because such a wait is ended from this side, not by the owner. Too
// large is the one status that is told even beside a recorded TIFF: the user gets a picture, but
// not from the data that was preferred.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FailedReadTest,
    ::testing::Values(FailedReadCase{"timed_out", Status::TimedOut, "did not answer in time",
                                     false},
                      FailedReadCase{"owner_gone", Status::Failed, "broke off", false},
                      FailedReadCase{"refused", Status::Refused, "refused", false},
                      FailedReadCase{"interrupted", Status::Interrupted, nullptr, false},
                      FailedReadCase{"too_large", Status::TooLarge, "over the size limit", true}),
    [](const auto& info) { return std::string(info.param.name); });

// An owner that does not even say what it offers has lost its copy, which
// is told; an empty clipboard (no owner) is no copy and is not.
TEST_F(MonitorTest, AnUnansweredTargetListIsToldInOneLine) {
    // Refused is how a clipboard without an owner shows up here, so it has no phrase and must stay
    // silent.
    const std::pair<Status, const char*> cases[] = {{Status::TimedOut, "did not answer in time"},
                                                    {Status::Failed, "broke off"},
                                                    {Status::Refused, nullptr}};
    for (const auto& [status, reason] : cases) {
        source.offerText("secret words");
        source.setTargetsStatus(status);
        ::testing::internal::CaptureStderr();
        monitor.captureNow();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        // A null phrase stands for no output at all, not merely for a line with other words.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), reason != nullptr ? 1 : 0)
            << errors;
        if (reason != nullptr) {
            EXPECT_NE(errors.find(reason), std::string::npos) << errors;
        }
        // Without a target list the markers for secrets cannot be checked, so the text must not be
        // read on the chance that it is there. The list of reads has to stay empty through all
        // three rounds.
        EXPECT_TRUE(source.readTargets().isEmpty());
    }
    history.waitForIdle();
    EXPECT_TRUE(rows().empty());
}

// Another program takes the clipboard between the capture's look at the
// targets (where the secret markers are checked) and its read: nothing of
// either copy comes from that capture, no lesser target is tried and nothing
// is said; the new owner's copy is a change of its own, captured next (and
// never, when it is marked secret).
struct ReplacedCase {
    const char* name;
    std::vector<std::pair<QString, Payload>> first;
    // What the new owner offers. It takes over once the first capture has been given its target
    // list.
    std::vector<std::pair<QString, Payload>> next;
    QString firstRead;                    // the one target read in the first capture
    std::optional<QByteArray> nextEntry;  // what the next capture records
};

void PrintTo(const ReplacedCase& c, std::ostream* out) {
    *out << c.name;
}

class ReplacedOwnerTest : public MonitorTest, public ::testing::WithParamInterface<ReplacedCase> {
protected:
    // Builds both owners' offers from the same kinds, so a case has to say no more than which kind
    // stands under which target.
    static std::vector<MemoryClipboardSource::Offer> offers(
        const std::vector<std::pair<QString, Payload>>& kinds) {
        std::vector<MemoryClipboardSource::Offer> result;
        for (const auto& [type, kind] : kinds) {
            result.push_back({type, MemoryClipboardSource::ok(payload(kind))});
        }
        return result;
    }
};

TEST_P(ReplacedOwnerTest, RecordsNothingOfTheCheckedOwnerAndCapturesTheNewOneNext) {
    const ReplacedCase& c = GetParam();
    // Set up before the first offer, so that the change of owner is waiting when the capture asks
    // for the targets.
    source.offerAfterTargets(offers(c.next));
    source.offer(offers(c.first));
    ::testing::internal::CaptureStderr();
    monitor.captureNow();
    history.waitForIdle();
    // The copy is not lost, since the new owner's change brings a capture of its own, so a message
    // here would mislead.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The read of the chosen target is attempted once and ends the capture. In the case with PNG
    // and TIFF this shows that the TIFF is not tried after the PNG.
    EXPECT_EQ(source.readTargets(), QStringList{c.firstRead});
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(imageFiles().isEmpty());

    // Takes the place of the capture that the new owner's change would set off on the capture
    // thread.
    monitor.captureNow();
    const auto all = rows();
    if (!c.nextEntry) {
        EXPECT_TRUE(all.empty());
        // The list is the same as after the first capture, so the second one read nothing.
        EXPECT_EQ(source.readTargets(), QStringList{c.firstRead}) << "a secret is never read";
        return;
    }
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].content, *c.nextEntry);
}

// In the first case both owners offer UTF8_STRING, so a read that did not notice the new owner
// would return the secret. In the last case the first owner's text is "other" and the second's is
// "caption" under a different target, so the row shows which owner it came from.
INSTANTIATE_TEST_SUITE_P(
    Owners, ReplacedOwnerTest,
    ::testing::Values(ReplacedCase{"text_then_secret",
                                   {{kUtf8, Payload::Text}},
                                   {{kUtf8, Payload::Secret}, {kKdeHint, Payload::Other}},
                                   kUtf8,
                                   std::nullopt},
                      ReplacedCase{"image_then_secret",
                                   {{kPng, Payload::Png}, {kTiff, Payload::Tiff}},
                                   {{kUtf8, Payload::Secret},
                                    {QStringLiteral("application/x-nspasteboard-concealed-type"),
                                     Payload::Empty}},
                                   kPng,
                                   std::nullopt},
                      ReplacedCase{"image_then_text",
                                   {{kPng, Payload::Png}},
                                   {{kUtf8, Payload::Text}},
                                   kPng,
                                   QByteArray("caption")},
                      ReplacedCase{"text_then_text",
                                   {{kUtf8, Payload::Other}},
                                   {{kString, Payload::Text}},
                                   kUtf8,
                                   QByteArray("caption")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorTest, TheSameTextOrPictureTwiceGivesOneEntry) {
    // The pictures have the same size and differ in their seed, so telling them apart takes the
    // content and not just the dimensions.
    const QByteArray png = encoded(patternImage(4, 4, 2), "png");
    const QByteArray otherPng = encoded(patternImage(4, 4, 3), "png");
    for (int i = 0; i < 2; ++i) {
        source.offerText("again");
        monitor.captureNow();
    }
    // The picture comes twice in a row and is then followed by a different one, so both outcomes
    // of the comparison with the entry before are covered.
    for (const QByteArray& picture : {png, png, otherPng}) {
        source.offer({{kPng, MemoryClipboardSource::ok(picture)}});
        monitor.captureNow();
    }
    const auto all = rows();
    // Five captures give three rows: the text, the first picture and the other picture.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].content, QByteArray("again"));
    EXPECT_EQ(fileBytes(all[1].imagePath.value_or(QString())), png);
    EXPECT_EQ(fileBytes(all[2].imagePath.value_or(QString())), otherPng);
    // The repeated picture must not leave a file of its own either.
    EXPECT_EQ(imageFiles().size(), 2);
}

TEST_F(MonitorTest, ImageFileIsANewUpperCaseUuidPngWithOwnerOnlyAccess) {
    // Kept in a variable so that the file can be compared with the very bytes that were offered.
    const QByteArray png = payload(Payload::Png);
    source.offer({{kPng, MemoryClipboardSource::ok(png)}});
    monitor.captureNow();
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const QString path = all[0].imagePath.value_or(QString());
    const QFileInfo info(path);
    EXPECT_TRUE(info.isAbsolute());
    // The row holds a full path directly inside the images directory, so a reader of the table
    // needs no base directory to find the file.
    EXPECT_EQ(info.absolutePath(), store.imagesDirectory());
    EXPECT_TRUE(kImageName.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
    EXPECT_EQ(fileBytes(path), png) << "PNG data is written as it came";
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions. 0600 is reading and
    // writing for the owner and nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(all[0].sourceApp, QStringLiteral("XTerm"));
    EXPECT_EQ(all[0].createdAt, kNowStored);
}

TEST_F(MonitorTest, UndecodableImageDataIsWrittenAsItCame) {
    // Begins with the byte order mark and number of a little-endian TIFF, followed by text that no
    // decoder accepts. The literal keeps its full length, so the NUL in the fourth place does not
    // cut it.
    const QByteArray notAnImage = QByteArrayLiteral("II*\0this is not a TIFF at all");
    source.offer({{kTiff, MemoryClipboardSource::ok(notAnImage)}});
    monitor.captureNow();
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].isImage);
    // When the conversion to PNG fails, the copy is kept as raw bytes instead of being dropped.
    EXPECT_EQ(fileBytes(all[0].imagePath.value_or(QString())), notAnImage);
}

TEST_F(MonitorTest, ImageIsStampedAfterItsFileIsWritten) {
    std::vector<int> filesAtStamp;
    // Called on the history's thread. The test reads the vector only after waitForIdle(), so the
    // two threads do not touch it at the same time.
    onClock = [&] { filesAtStamp.push_back(static_cast<int>(imageFiles().size())); };
    source.offer({{kPng, MemoryClipboardSource::ok(payload(Payload::Png))}});
    monitor.captureNow();
    source.offerText("text");
    monitor.captureNow();
    history.waitForIdle();
    // One entry for each row stamped. The first 1 shows that the picture's file was already there
    // when its time was taken; a stamp taken before the write would have seen 0. The text adds no
    // file, so it sees 1 again.
    EXPECT_EQ(filesAtStamp, (std::vector<int>{1, 1}));
    // The clock stands still here: the image takes its time, the text the
    // next millisecond, so that it still sorts first.
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].createdAt, kNowStored);
    // Stored times have a fixed width with the largest unit first, so comparing them as strings
    // compares them as times.
    EXPECT_GT(all[1].createdAt, kNowStored);
}

TEST_F(MonitorTest, NoFrontmostApplicationGivesNoSourceApp) {
    // No name and an empty name must end up the same, as NULL in the row.
    for (const std::optional<QString>& name :
         {std::optional<QString>(), std::optional(QString())}) {
        app.current = name;
        // The number of rows so far makes the texts differ ("from nowhere 0", then "from nowhere
        // 1"). The same text twice would give one entry, and the second case would go unchecked.
        source.offerText(QByteArray("from nowhere ") + QByteArray::number(rows().size()));
        monitor.captureNow();
    }
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].sourceApp, std::nullopt);
    EXPECT_EQ(all[1].sourceApp, std::nullopt);
}

// A program the user keeps out: its copies are never read, whatever the
// case of its name; other programs' copies are recorded as before.
TEST_F(MonitorTest, AnIgnoredSourceAppsCopyIsNeverRead) {
    monitor.setIgnoredApps({QStringLiteral("keepassxc"), QStringLiteral("Remmina")});
    // The first name is in lower case on the list and in mixed case here, the second is mixed on
    // the list and in upper case here, so neither side may rely on the other's spelling.
    for (const QString& name : {QStringLiteral("KeePassXC"), QStringLiteral("REMMINA")}) {
        app.current = name;
        // A picture and a text are offered together, so that an ignored copy is not picked up
        // through either kind of target.
        source.offer({{kPng, MemoryClipboardSource::ok(payload(Payload::Png))},
                      {kUtf8, MemoryClipboardSource::ok("a password")}});
        monitor.captureNow();
    }
    EXPECT_TRUE(source.readTargets().isEmpty())
        << "read: " << source.readTargets().join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(rows().empty());

    app.current = QStringLiteral("XTerm");
    source.offerText("from a terminal");
    // The same monitor must go on recording other programs, which shows that the skipped captures
    // left nothing behind that blocks the next one.
    monitor.captureNow();
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].content, QByteArray("from a terminal"));
    EXPECT_EQ(all[0].sourceApp, QStringLiteral("XTerm"));

    // Taken off the list: read again from the next copy on.
    monitor.setIgnoredApps({});
    app.current = QStringLiteral("KeePassXC");
    source.offerText("no longer kept out");
    monitor.captureNow();
    // Asserted, not just expected, because back() on an empty vector would be undefined.
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows().back().sourceApp, QStringLiteral("KeePassXC"));
}

TEST_F(MonitorTest, CopiesMadeWhileAnotherProcessHoldsTheLockAreAllKept) {
    {
        // Lives in a block of its own, so that this connection is closed before rows() opens the
        // file.
        SQLite::Database other(store.databasePath().toStdString(), SQLite::OPEN_READWRITE);
        // The history's thread may be writing as the test starts: wait for it.
        other.setBusyTimeout(5000);
        // From here no other connection can write. Both calls of captureNow() below must return
        // all the same, because this thread is also the one that commits: a capture that waited
        // for the lock would wait for as long as its own caller was held up.
        other.exec("BEGIN EXCLUSIVE");
        source.offer({{kPng, MemoryClipboardSource::ok(payload(Payload::Png))}});
        monitor.captureNow();
        source.offerText("while locked");
        monitor.captureNow();
        // Keeps the lock long enough for the history's thread to run into it, so that the rows
        // have to be kept and saved later.
        std::this_thread::sleep_for(1s);
        other.exec("COMMIT");
    }
    const auto all = rows();
    // Both copies arrive, and in the order they were made, although the first could not be saved
    // when the second came.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].isImage);
    EXPECT_TRUE(QFileInfo::exists(all[0].imagePath.value_or(QString())));
    EXPECT_EQ(all[1].content, QByteArray("while locked"));
    // Trying to save again must not write the picture a second time.
    EXPECT_EQ(imageFiles().size(), 1);
}

// The capture thread.

TEST_F(MonitorTest, StartIgnoresWhatWasThereThenCapturesEachLoneChange) {
    // Puts content in place before the thread runs, as if it had been copied before the program
    // was started.
    source.setInitial({{kUtf8, MemoryClipboardSource::ok("there before start")}});
    monitor.start();
    // That something does not happen cannot be polled for, so the test gives the thread time to
    // make the mistake.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(source.targetsCalls(), 0) << "nothing is read without a change";

    // A program that copies and quits soon after. A lone change (one that
    // comes at least kMinInterval after the last capture) is read at once,
    // not at the end of an interval, so such a copy is caught. Here the data
    // goes as soon as it has been read, and the next copy comes once the
    // interval since that capture is over, so that it is a lone change too.
    for (int i = 0; i < 5; ++i) {
        // Taken before the offer, because the thread may read as soon as the text is there. A
        // count taken afterwards could already include this read, and the wait would then time
        // out.
        const qsizetype readsBefore = source.readTargets().size();
        const auto offered = SteadyClock::now();
        source.offerText(QByteArray("copy ") + QByteArray::number(i));
        ASSERT_TRUE(waitUntil([&] { return source.readTargets().size() > readsBefore; }))
            << "copy " << i << " was not read";
        // The moment the capture asked for the targets. It is compared with a time taken before
        // the offer, so the whole delay is measured.
        const auto captured = source.targetsTimes().back();
        // Read at once: a wide margin for a busy machine, yet less than the
        // interval a deferred capture would wait.
        EXPECT_LT(captured - offered, ClipboardMonitor::kMinInterval) << "copy " << i;
        // Empties the clipboard like a program that quits right after its copy. The text has been
        // read by now, so it must still become a row.
        source.setInitial({});
        // Counted from the capture and not from now, because that is where the interval starts.
        // The extra 50 ms keep the next copy clear of its edge.
        std::this_thread::sleep_until(captured + ClipboardMonitor::kMinInterval + 50ms);
    }
    ASSERT_TRUE(waitForRows([](const auto& all) { return all.size() >= 5; }));
    std::vector<QByteArray> contents;
    for (const Row& row : rows()) {
        contents.push_back(row.content);
    }
    // Compares the order too: each copy gave one row, and none overtook another on the way to the
    // file.
    EXPECT_EQ(contents,
              (std::vector<QByteArray>{"copy 0", "copy 1", "copy 2", "copy 3", "copy 4"}));
}

TEST_F(MonitorTest, AnOwnerReplacedMidCaptureGivesWayToTheNewOne) {
    monitor.start();
    // Set up before the copy is offered, since the running thread may ask for the targets at once.
    // There is no call of captureNow() here: the change of owner must itself lead to the second
    // capture.
    source.offerAfterTargets({{kUtf8, MemoryClipboardSource::ok("the copy after")}});
    source.offerText("the copy replaced");
    ASSERT_TRUE(waitForRows([](const auto& all) { return !all.empty(); }));
    const auto all = rows();
    // The replaced text must leave no row, not even one that comes before the new text.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].content, QByteArray("the copy after"));
}

TEST_F(MonitorTest, BurstGivesAtMostOneCapturePerIntervalEndingWithTheLastCopy) {
    monitor.start();
    const auto begin = SteadyClock::now();
    // At least 2 s of copies 20 ms apart, so most of them come while an interval is still running.
    for (int i = 0; i < 100; ++i) {
        source.offerText(QByteArray("burst ") + QByteArray::number(i));
        std::this_thread::sleep_for(20ms);
    }
    const auto end = SteadyClock::now();
    // The last copy falls inside an interval, and no later change comes to set off a capture. It
    // is recorded only if the thread remembers the pending change and captures when the interval
    // ends.
    ASSERT_TRUE(waitForRows([](const auto& all) {
        return !all.empty() && all.back().content == QByteArray("burst 99");
    })) << "the copy still there after the burst is captured";

    const auto times = source.targetsTimes();
    // With fewer than two captures the loop below would compare nothing and pass.
    ASSERT_GE(times.size(), 2u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        // The limit is loose because the times are taken when the source is asked for its targets,
        // which varies a little with how soon the thread gets to run.
        EXPECT_GE(times[i] - times[i - 1], 450ms) << "captures " << i - 1 << " and " << i;
    }
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(end - begin);
    // The division gives the whole intervals within the burst. The 2 on top allow for the capture
    // at its start and the one for the last copy after its end.
    EXPECT_LE(times.size(), static_cast<std::size_t>(span / ClipboardMonitor::kMinInterval) + 2);
    // A capture gives at most one row. It may give none, for example when the owner changes while
    // it is under way.
    EXPECT_LE(rows().size(), times.size());
}

TEST_F(MonitorTest, CopiesWhilePausedAreNeverReadNotEvenOnResume) {
    monitor.start();
    // Set before the copy, so the change reaches a thread that is already paused.
    pause.setPaused(true);
    source.offerText("copied while paused");
    std::this_thread::sleep_for(200ms);
    source.offerText("copied again while paused");  // within the interval: once pending
    // Long enough for a capture put off by the second copy to come due while the pause still
    // holds.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(source.targetsCalls(), 0) << "the owner is not even asked while paused";

    pause.setPaused(false);
    // A change remembered during the pause would be captured in this time.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(rows().empty()) << "resuming does not pick up what was copied meanwhile";

    source.offerText("copied after resuming");
    ASSERT_TRUE(waitForRows([](const auto& all) { return !all.empty(); }));
    // The single row is the copy made after resuming, so both earlier texts are gone for good and
    // the thread still reacts to changes.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().front().content, QByteArray("copied after resuming"));
}

TEST_F(MonitorTest, StopEndsABlockedReadPromptlyAndRecordsNothing) {
    monitor.start();
    // Set before the copy, so that the read it leads to is sure to hang.
    source.setBlockReads(true);
    source.offerText("from a frozen owner");
    // Without this wait stop() could come before the read has begun, and the test would pass
    // without having ended one.
    ASSERT_TRUE(source.waitForBlockedRead(10s));
    const auto before = SteadyClock::now();
    monitor.stop();
    // A wide margin for a busy machine that is still well below the time of an uninterrupted read.
    EXPECT_LT(SteadyClock::now() - before, 3s) << "a frozen read would hold it for 10 s";
    // The history still runs after the monitor has stopped, so a row from the broken read would
    // show up here.
    EXPECT_TRUE(rows().empty());
}

}  // namespace
}  // namespace stashbin
