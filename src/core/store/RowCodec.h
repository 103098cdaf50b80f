#pragma once

#include "ClipItem.h"
#include "HistoryIndex.h"
#include "StoreError.h"

#include <QString>

#include <optional>
#include <string>

namespace SQLite {
class Column;
class Exception;
class Statement;
}  // namespace SQLite

namespace stashbin {

// Turning rows of `clip_items` into records and records into bound
// parameters: the one place that knows how each field is stored.
//
// Threads: stateless; any thread, on statements that thread owns.

// A StoreError for a failed SQLite call during `operation` ("save", "read").
StoreError toStoreError(const SQLite::Exception& e, const char* operation);

// Where the record's fields sit in a result row; -1 for a column the result
// does not have. Columns the record does not know are ignored.
struct RowLayout {
    int id = -1, content = -1, contentType = -1, sourceApp = -1;
    int isPinned = -1, isImage = -1, imagePath = -1, createdAt = -1;

    explicit RowLayout(const SQLite::Statement& statement);
};

// The record in the current row. `contentLimit`, when given, keeps only that
// many UTF-16 code units of `content` (the rest is never converted). Throws
// StoreError (SQLITE_MISMATCH) when a required column is missing or NULL, or
// `createdAt` is not a date.
ClipItem readItem(const SQLite::Statement& row, const RowLayout& layout,
                  std::optional<qsizetype> contentLimit = std::nullopt);

// The UTF-8 bytes that can hold the first `limit` UTF-16 code units of a
// text: a reader of a prefix needs no more than these.
constexpr qsizetype prefixBytes(qsizetype limit) {
    return limit * 3;
}

// The first `limit` UTF-16 code units of the UTF-8 text `utf8` of `size`
// bytes, of which only the first prefixBytes(limit) are looked at. This is how
// every list cuts an entry's content.
QString contentPrefix(const char* utf8, qsizetype size, qsizetype limit);

// The order-relevant fields of the current row and its kind and source, for
// the in-memory index.
// Booleans follow the record's rule (any value that is not 0 is true).
HistoryIndex::Row readIndexRow(const SQLite::Statement& row, const RowLayout& layout);

// The sort key of `createdAt` as written for `item`.
SortKey sortKeyOf(const ClipItem& item);

// Binds the record's fields after `id`, in column order, from parameter 1.
// Throws StoreError (SQLITE_MISUSE) when `createdAt` is invalid. The bound
// texts must outlive the statement's next step: `content` is bound without a
// copy from `contentUtf8`, which the caller keeps alive.
void bindFields(SQLite::Statement& statement, const ClipItem& item, const std::string& contentUtf8);

}  // namespace stashbin
