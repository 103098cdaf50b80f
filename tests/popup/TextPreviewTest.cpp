#include "ClipItem.h"
#include "ClipTab.h"
#include "ClipboardStore.h"
#include "CopiedFiles.h"
#include "TextPreview.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>

namespace stashbin {
namespace {

QString repeat(const QString& unit, int times) {
    QString out;
    for (int i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

// Comes on top of the 50 characters kept, so a cut preview is 51 characters long.
const QString kEllipsis = QStringLiteral("…");
// U+1F5BC U+FE0F: one character of two code points (three UTF-16 units).
const QString kFrame = QStringLiteral("🖼️");
// "e" with a combining acute accent: one character of two code points.
const QString kAccented = QStringLiteral("e\u0301");
// A family: four people joined by zero-width joiners, one character.
const QString kFamily = QStringLiteral("👨‍👩‍👧‍👦");
// Two regional indicators, four UTF-16 units, that count as one character.
const QString kFlag = QStringLiteral("🇫🇷");

struct PreviewCase {
    const char* name;
    QString content;
    QString expected;
};

class RowPreviewTest : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(RowPreviewTest, Table) {
    EXPECT_EQ(rowPreview(GetParam().content), GetParam().expected);
}

// The limit is in characters, not UTF-16 units: 50 frames are 150 units and pass whole, while the
// 51st brings the cut. Only line feeds turn into spaces, one for one, so a blank line leaves two
// spaces; carriage returns and tabs stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowPreviewTest,
    ::testing::Values(
        PreviewCase{"empty", QString(), QString()},
        PreviewCase{"short", QStringLiteral("hello"), QStringLiteral("hello")},
        PreviewCase{"exactly50", repeat(QStringLiteral("a"), 50), repeat(QStringLiteral("a"), 50)},
        PreviewCase{"fiftyOne", repeat(QStringLiteral("a"), 51),
                    repeat(QStringLiteral("a"), 50) + kEllipsis},
        PreviewCase{"lineFeeds", QStringLiteral("one\ntwo\n\nthree"),
                    QStringLiteral("one two  three")},
        PreviewCase{"carriageReturnStays", QStringLiteral("a\r\nb\tc"), QStringLiteral("a\r b\tc")},
        // Line feeds count as one character each after they became spaces.
        PreviewCase{"lineFeedsCounted", repeat(QStringLiteral("\n"), 60),
                    repeat(QStringLiteral(" "), 50) + kEllipsis},
        PreviewCase{"emojiExactly50", repeat(kFrame, 50), repeat(kFrame, 50)},
        PreviewCase{"emojiCut", repeat(kFrame, 51), repeat(kFrame, 50) + kEllipsis},
        PreviewCase{"combiningMarksCut", repeat(kAccented, 60), repeat(kAccented, 50) + kEllipsis},
        PreviewCase{"zwjFamilyCut", repeat(kFamily, 55), repeat(kFamily, 50) + kEllipsis},
        PreviewCase{"flagsCut", repeat(kFlag, 51), repeat(kFlag, 50) + kEllipsis},
        // The 50th character keeps all its combining marks, however many.
        PreviewCase{"longCluster",
                    repeat(QStringLiteral("x"), 49) + QStringLiteral("a") +
                        repeat(QStringLiteral("\u0301"), 400) + QStringLiteral("tail"),
                    repeat(QStringLiteral("x"), 49) + QStringLiteral("a") +
                        repeat(QStringLiteral("\u0301"), 400) + kEllipsis}),
    [](const auto& info) { return std::string(info.param.name); });

// A 16 MiB text of which only the first 64 KiB can be read: a preview that
// looked any further (a scan, a copy, a replace over the whole text) faults.
TEST(RowPreview, HugeContentIsCutWithoutScanningIt) {
    constexpr qsizetype kUnits = qsizetype{8} << 20;
    constexpr std::size_t kBytes = static_cast<std::size_t>(kUnits) * sizeof(char16_t);
    constexpr std::size_t kReadable = std::size_t{64} << 10;
    // Reserves the whole range with no access, so that touching any page not opened below ends the
    // test with a fault.
    void* mapped = ::mmap(nullptr, kBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    ASSERT_EQ(::mprotect(mapped, kReadable, PROT_READ | PROT_WRITE), 0);
    auto* units = static_cast<char16_t*>(mapped);
    const QString line = QStringLiteral("line of text\n");
    // Fills the 32768 readable units with the 13-unit line, over and over, so the expected cuts
    // can be worked out by hand.
    for (std::size_t i = 0; i < kReadable / sizeof(char16_t); ++i) {
        units[i] =
            line[static_cast<qsizetype>(i % static_cast<std::size_t>(line.size()))].unicode();
    }
    // Wraps the mapping without copying it; a copy would itself read the closed pages. The mapping
    // must therefore stay in place while the string is read.
    const QString huge = QString::fromRawData(reinterpret_cast<const QChar*>(units), kUnits);
    // Three lines of 13 characters make 39, and 11 more reach 50, which ends the preview inside
    // the fourth "text".
    EXPECT_EQ(rowPreview(huge),
              QStringLiteral("line of text line of text line of text line of tex") + kEllipsis);
    // The same 39 characters plus one make 40, here with the line feeds kept.
    EXPECT_EQ(imageRowLabel(huge), QStringLiteral("line of text\nline of text\nline of text\nl"));
    ::munmap(mapped, kBytes);
}

TEST(ImageRowLabel, Cases) {
    // Empty content falls back to a fixed word, so the row still has a label.
    EXPECT_EQ(imageRowLabel(QString()), QStringLiteral("Image"));
    EXPECT_EQ(imageRowLabel(QStringLiteral("🖼️ Image")), QStringLiteral("🖼️ Image"));
    EXPECT_EQ(imageRowLabel(repeat(QStringLiteral("b"), 40)), repeat(QStringLiteral("b"), 40));
    // No "…", line feeds kept, grapheme clusters counted.
    EXPECT_EQ(imageRowLabel(repeat(QStringLiteral("b"), 41)), repeat(QStringLiteral("b"), 40));
    EXPECT_EQ(imageRowLabel(QStringLiteral("a\nb")), QStringLiteral("a\nb"));
    // 45 accented letters are 90 units; the 40 kept are 80, each with its accent.
    EXPECT_EQ(imageRowLabel(repeat(kAccented, 45)), repeat(kAccented, 40));
    EXPECT_EQ(imageRowLabel(repeat(kFrame, 41)), repeat(kFrame, 40));
}

struct FilesLabelCase {
    const char* name;
    QString content;
    QString expected;
};

class FilesRowLabelTest : public ::testing::TestWithParam<FilesLabelCase> {};

TEST_P(FilesRowLabelTest, Table) {
    EXPECT_EQ(filesRowLabel(GetParam().content, true), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FilesRowLabelTest,
    ::testing::Values(
        FilesLabelCase{"one_file", QStringLiteral("file:///home/u/report.pdf"),
                       QStringLiteral("report.pdf")},
        FilesLabelCase{"three_files",
                       QStringLiteral("file:///home/u/report.pdf\nfile:///home/u/a\nfile:///b"),
                       QStringLiteral("report.pdf + 2 more")},
        FilesLabelCase{"percent_decoded_utf8",
                       QStringLiteral("file:///tmp/Gr%C3%BC%C3%9Fe%20%25%2F.txt"),
                       QStringLiteral("Grüße %/.txt")},
        FilesLabelCase{"folder_with_trailing_slash",
                       QStringLiteral("file:///home/u/Photos%202024/\nfile:///x"),
                       QStringLiteral("Photos 2024 + 1 more")},
        FilesLabelCase{"root", QStringLiteral("file:///"), QStringLiteral("/")},
        FilesLabelCase{"remote_file", QStringLiteral("sftp://host/srv/notes.txt"),
                       QStringLiteral("notes.txt")},
        FilesLabelCase{"name_with_a_line_feed", QStringLiteral("file:///tmp/a%0Ab"),
                       QStringLiteral("a b")},
        FilesLabelCase{"long_name_cut_before_the_count",
                       QStringLiteral("file:///") + repeat(QStringLiteral("n"), 60) +
                           QStringLiteral("\nfile:///b"),
                       repeat(QStringLiteral("n"), 50) + kEllipsis + QStringLiteral(" + 1 more")},
        FilesLabelCase{"no_uri", QString(), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

// A list cut short in the listed preview: the cut line is not a name, and the
// count says that there are more than the preview shows.
TEST(FilesRowLabel, PreviewCutShort) {
    QString content;
    while (content.size() < ClipboardStore::kPreviewLength) {
        content += QStringLiteral("file:///home/u/file-with-a-long-name.txt\n");
    }
    content.truncate(ClipboardStore::kPreviewLength);
    const qsizetype complete = content.count(QLatin1Char('\n'));
    ClipItem item;
    item.contentType = kContentTypeFiles;
    item.content = content;
    EXPECT_EQ(textRowLabel(item),
              QStringLiteral("file-with-a-long-name.txt + over %1 more").arg(complete - 1));
    item.contentType = kContentTypeText;
    EXPECT_EQ(textRowLabel(item), rowPreview(content));
}

// What a files entry gives back: the lists for a file manager, the paths for
// an editor and a terminal.
TEST(CopiedFiles, WhatAFilesEntryGivesBack) {
    const QStringList uris = fileUris(
        QStringLiteral("file:///tmp/My%20Report.pdf\nfile://localhost/srv/%24HOME\nsftp://h/x%20y\n"
                       "file:///tmp/plain_-+=:,.@%25/"));
    ASSERT_EQ(uris.size(), 4);
    EXPECT_EQ(uriListData(uris.mid(0, 2)),
              QByteArray("file:///tmp/My%20Report.pdf\r\nfile://localhost/srv/%24HOME\r\n"));
    EXPECT_EQ(gnomeCopiedFilesData(uris.mid(0, 2)),
              QByteArray("copy\nfile:///tmp/My%20Report.pdf\nfile://localhost/srv/%24HOME"));
    EXPECT_EQ(
        filePathLines(uris),
        QStringLiteral("/tmp/My Report.pdf\n/srv/$HOME\nsftp://h/x%20y\n/tmp/plain_-+=:,.@%/"));
    EXPECT_EQ(
        filePathWords(uris),
        QStringLiteral("'/tmp/My Report.pdf' '/srv/$HOME' sftp://h/x%20y /tmp/plain_-+=:,.@%/"));
    EXPECT_EQ(filePathWords(fileUris(QStringLiteral("file:///tmp/it's%0Ahere"))),
              QStringLiteral("'/tmp/it'\\''s\nhere'"));
    EXPECT_FALSE(namesLocalFile(QStringLiteral("sftp://h/x\nfile://elsewhere/y")));
    EXPECT_TRUE(namesLocalFile(QStringLiteral("sftp://h/x\nFILE:///y")));
}

TEST(KindIcon, ExactContentTypes) {
    EXPECT_EQ(kindIcon(QStringLiteral("url")), QStringLiteral("🔗"));
    EXPECT_EQ(kindIcon(QStringLiteral("image")), QStringLiteral("🖼️"));
    EXPECT_EQ(kindIcon(QStringLiteral("files")), QStringLiteral("📄"));
    EXPECT_EQ(kindIcon(QStringLiteral("text")), QStringLiteral("📝"));
    EXPECT_EQ(kindIcon(QStringLiteral("URL")), QStringLiteral("📝"));
    EXPECT_EQ(kindIcon(QStringLiteral("rtf")), QStringLiteral("📝"));
}

TEST(ClipTab, RawValuesOrderAndLabels) {
    // Stops the test here on a wrong size, since the lines below index the array.
    ASSERT_EQ(kAllClipTabs.size(), 3u);
    EXPECT_EQ(kAllClipTabs[0], ClipTab::all);
    EXPECT_EQ(kAllClipTabs[1], ClipTab::pinned);
    EXPECT_EQ(kAllClipTabs[2], ClipTab::images);
    for (ClipTab tab : kAllClipTabs) {
        // Converting to a number and back must give the same tab.
        EXPECT_EQ(clipTabFromRawValue(rawValue(tab)), tab);
    }
    EXPECT_EQ(rawValue(ClipTab::all), 0);
    EXPECT_EQ(rawValue(ClipTab::pinned), 1);
    EXPECT_EQ(rawValue(ClipTab::images), 2);
    // Numbers just outside the range, and one far from it, give no tab instead of a default one.
    for (int raw : {-1, 3, 42}) {
        EXPECT_FALSE(clipTabFromRawValue(raw).has_value()) << raw;
    }
    EXPECT_EQ(tabLabel(ClipTab::all), QStringLiteral("All"));
    EXPECT_EQ(tabLabel(ClipTab::pinned), QStringLiteral("⭐ Pinned"));
    EXPECT_EQ(tabLabel(ClipTab::images), QStringLiteral("🖼️ Images"));
}

}  // namespace
}  // namespace stashbin
