/*
 * Looks for a case-insensitive substring, so "ab" finds "xABy".
 */
#include "SearchMatch.h"

namespace stashbin {

bool matchesSearch(const QString& content, const QString& search) {
    return content.contains(search, Qt::CaseInsensitive);
}

}  // namespace stashbin
