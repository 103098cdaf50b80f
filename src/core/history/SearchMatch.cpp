#include "SearchMatch.h"

#include "ClipItem.h"
#include "CopiedFiles.h"

namespace stashbin {

bool matchesSearch(const QString& content, const QString& contentType, const QString& search) {
    if (contentType == kContentTypeFiles && !search.isEmpty()) {
        return filePathLines(fileUris(content)).contains(search, Qt::CaseInsensitive);
    }
    return content.contains(search, Qt::CaseInsensitive);
}

}  // namespace stashbin
