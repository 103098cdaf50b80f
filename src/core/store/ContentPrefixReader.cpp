/*
 * Cuts the leading part out of one entry's content at a time. read() first tries to put a blob
 * handle on the row and copies just the bytes needed for the cut. When the handle cannot be put
 * there, a query fetches the value instead, and both ways cut it with contentPrefix() and the same
 * limit. The handle is kept between calls, so the next row can reuse it.
 */
#include "ContentPrefixReader.h"

#include "RowCodec.h"
#include "StoreSession.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace stashbin {

ContentPrefixReader::ContentPrefixReader(StoreSession& session, qsizetype limit)
    : session_(session), limit_(limit) {
    // Blob reads return the stored bytes unconverted, so they are usable as UTF-8 only if the
    // database stores UTF-8. Otherwise openRow() refuses every row and the query does the work,
    // since SQLite converts column text to UTF-8.
    SQLite::Statement& encoding = session_.statement("PRAGMA encoding");
    utf8_ = encoding.executeStep() && encoding.getColumn(0).getString() == "UTF-8";
    encoding.reset();
}

ContentPrefixReader::~ContentPrefixReader() {
    sqlite3_blob_close(blob_);  // a null handle is a no-op
}

bool ContentPrefixReader::openRow(std::int64_t id) {
    if (!utf8_) {
        return false;
    }
    if (blob_ != nullptr && sqlite3_blob_reopen(blob_, id) == SQLITE_OK) {
        return true;
    }
    // A failed reopen leaves the handle aborted: it is opened afresh, which
    // also tells a missing row or a value of another type.
    sqlite3_blob_close(blob_);
    blob_ = nullptr;
    if (sqlite3_blob_open(session_.db().getHandle(), "main", "clip_items", "content", id, 0,
                          &blob_) != SQLITE_OK) {
        sqlite3_blob_close(blob_);
        blob_ = nullptr;
        return false;
    }
    return true;
}

std::optional<QString> ContentPrefixReader::read(std::int64_t id) {
    if (!openRow(id)) {
        return readByQuery(id);
    }
    const int size =
        static_cast<int>(std::min<qsizetype>(sqlite3_blob_bytes(blob_), prefixBytes(limit_)));
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const int status = sqlite3_blob_read(blob_, bytes.data(), size, 0);
    if (status != SQLITE_OK) {
        throw SQLite::Exception(
            std::string("cannot read an entry's content: ") + sqlite3_errstr(status), status);
    }
    return contentPrefix(bytes.data(), size, limit_);
}

std::optional<QString> ContentPrefixReader::readByQuery(std::int64_t id) {
    SQLite::Statement& row =
        session_.statement(R"(SELECT "content" FROM "clip_items" WHERE "id" = ?)");
    row.bind(1, id);
    std::optional<QString> content;
    if (row.executeStep()) {
        const SQLite::Column column = row.getColumn(0);
        content = column.isNull() ? QString()
                                  : contentPrefix(column.getText(), column.getBytes(), limit_);
    }
    // The column's text is valid only until the reset, so the cut is made before it.
    row.reset();
    return content;
}

}  // namespace stashbin
