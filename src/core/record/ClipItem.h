#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace stashbin {

// The kinds of history entry, as stored in the `contentType` column.
inline const QString kContentTypeText = QStringLiteral("text");
inline const QString kContentTypeUrl = QStringLiteral("url");
inline const QString kContentTypeImage = QStringLiteral("image");
// Files copied in a file manager: `content` is their URI list (CopiedFiles.h).
// Readers that do not know a kind treat it as text.
inline const QString kContentTypeFiles = QStringLiteral("files");

// The fixed content of every image entry: U+1F5BC U+FE0F, a space, "Image".
inline const QString kImageLabel = QStringLiteral("🖼️ Image");

// One entry of the clipboard history: a plain value, copied wherever it goes.
// Identity is `id`, the row id the database assigned; it is absent until the
// entry has been stored. Fields are in the order of the table's columns.
//
// Invariants of the entries the system produces (not enforced here):
// `isImage` is true exactly when `contentType` is "image", and `imagePath` is
// present exactly when `isImage` is true. Readers of `imagePath` must cope with
// a file that is missing or unreadable.
struct ClipItem {
    std::optional<std::int64_t> id;
    QString content;
    QString contentType = kContentTypeText;
    std::optional<QString> sourceApp;
    bool isPinned = false;
    bool isImage = false;
    std::optional<QString> imagePath;
    QDateTime createdAt;  // an instant; stored to the millisecond, in UTC

    friend bool operator==(const ClipItem&, const ClipItem&) = default;
};

}  // namespace stashbin
