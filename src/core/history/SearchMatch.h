#pragma once

#include <QString>

namespace stashbin {

// Whether an entry of kind `contentType` whose listed content (a preview, see
// HistorySnapshot) is `content` is found by the popup's search text `search`:
// the content contains the text under Qt's case folding; an empty search
// finds every entry, and spaces are not trimmed. For copied files the text
// looked through is their paths, percent-decoded (filePathLines()): so their
// names are found as the row shows them, and so are the folders they are in,
// as a paste of the entry into an editor gives them. The one rule for the
// listed rows and for the search of the whole history alike.
bool matchesSearch(const QString& content, const QString& contentType, const QString& search);

}  // namespace stashbin
