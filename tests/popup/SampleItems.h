#pragma once

#include "ClipItem.h"

namespace stashbin::testing {

// The fixed "now" of the popup tests, and entries aged relative to it.
inline const QDateTime kNow =
    QDateTime::fromString(QStringLiteral("2024-06-01T12:00:00.000Z"), Qt::ISODateWithMs);

inline ClipItem text(const QString& content, int secondsAgo,
                     const QString& type = kContentTypeText) {
    ClipItem item;
    item.content = content;
    item.contentType = type;
    item.createdAt = kNow.addSecs(-secondsAgo);
    return item;
}

inline ClipItem image(const QString& path, int secondsAgo) {
    ClipItem item = text(kImageLabel, secondsAgo, kContentTypeImage);
    item.isImage = true;
    item.imagePath = path;
    return item;
}

inline ClipItem pinned(ClipItem item) {
    item.isPinned = true;
    return item;
}

}  // namespace stashbin::testing
