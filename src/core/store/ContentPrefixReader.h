#pragma once

#include <QString>

#include <cstdint>
#include <optional>

struct sqlite3_blob;

namespace stashbin {

class StoreSession;

// Reads the leading part of entries' content, cut as every list cuts it
// (contentPrefix), without reading the rest: through SQLite's incremental
// blob I/O, which touches only the pages that hold the prefix, so a 10 MB
// entry costs no more than a short one. One handle is opened and moved from
// row to row.
//
// A value blob I/O cannot open (NULL, a number) and every value of a
// database not encoded in UTF-8 are read by a query instead, with the result
// a list gives; NULL reads as an empty text.
//
// Errors: a failed read throws SQLite::Exception, which the session's read()
// or write() turns into StoreError.
//
// Threads: the session's thread, inside one of its read() or write() calls;
// destroy it before that call returns (an open handle is an active statement
// of the transaction).
class ContentPrefixReader {
public:
    ContentPrefixReader(StoreSession& session, qsizetype limit);
    ~ContentPrefixReader();

    ContentPrefixReader(const ContentPrefixReader&) = delete;
    ContentPrefixReader& operator=(const ContentPrefixReader&) = delete;

    // The first `limit` UTF-16 code units of row `id`'s content; nothing when
    // no row has that id.
    std::optional<QString> read(std::int64_t id);

private:
    // Points the handle at row `id`; false when blob I/O cannot read it.
    bool openRow(std::int64_t id);
    std::optional<QString> readByQuery(std::int64_t id);

    StoreSession& session_;
    const qsizetype limit_;
    bool utf8_ = false;
    sqlite3_blob* blob_ = nullptr;
};

}  // namespace stashbin
