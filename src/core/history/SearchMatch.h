#pragma once

#include <QString>

namespace stashbin {

// Whether an entry whose listed content (a preview, see HistorySnapshot) is
// `content` is found by the popup's search text `search`: the content contains
// the text under Qt's case folding; an empty search finds every entry, and
// spaces are not trimmed. The one rule for the listed rows and for the search
// of the whole history alike.
bool matchesSearch(const QString& content, const QString& search);

}  // namespace stashbin
