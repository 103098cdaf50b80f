/*
 * Translates between SQLite rows and the history's own types. A RowLayout is built from a
 * statement's column names, and readItem and readIndexRow then fetch values through its indexes,
 * so they do not depend on column order. A required column that is missing or NULL becomes a
 * StoreError. In the other direction bindFields fills the fixed parameters 1 to 7, so its
 * statement must number them in that order. readItem decodes the creation date, while readIndexRow
 * and sortKeyOf produce SortKey values.
 */
#include "RowCodec.h"

#include "StoredDate.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <string_view>
#include <utility>

namespace stashbin {
namespace {

[[noreturn]] void throwUnreadableRow(const QString& reason) {
    throw StoreError(SQLITE_MISMATCH, "history row cannot be read: " + reason.toStdString());
}

// The byte count is passed along, so text holding a NUL is not cut there.
QString columnText(const SQLite::Column& column) {
    return QString::fromUtf8(column.getText(), column.getBytes());
}

SQLite::Column requiredColumn(const SQLite::Statement& statement, int index, const char* name) {
    if (index < 0) {
        throwUnreadableRow(QStringLiteral("the table has no column %1").arg(QLatin1String(name)));
    }
    SQLite::Column column = statement.getColumn(index);
    if (column.isNull()) {
        throwUnreadableRow(QStringLiteral("%1 is NULL").arg(QLatin1String(name)));
    }
    return column;
}

std::optional<QString> optionalText(const SQLite::Statement& statement, int index) {
    if (index < 0 || statement.isColumnNull(index)) {
        return std::nullopt;
    }
    return columnText(statement.getColumn(index));
}

bool readBool(const SQLite::Statement& row, int index, const char* name) {
    return requiredColumn(row, index, name).getInt64() != 0;
}

void bindText(SQLite::Statement& statement, int index, const QString& value) {
    // This bind copies the string, so the temporary may die at once; bindFields avoids that copy
    // for the content.
    statement.bind(index, value.toStdString());
}

void bindOptional(SQLite::Statement& statement, int index, const std::optional<QString>& value) {
    if (value) {
        bindText(statement, index, *value);
    } else {
        statement.bind(index);  // NULL
    }
}

}  // namespace

StoreError toStoreError(const SQLite::Exception& e, const char* operation) {
    int code = e.getExtendedErrorCode();
    // SQLiteCpp gives -1 as the extended code of an exception made without a database handle; the
    // plain code is tried next, and if that is -1 too the result is SQLITE_ERROR.
    if (code <= 0) {
        code = e.getErrorCode();  // raised by us or by SQLiteCpp, not by SQLite
    }
    if (code <= 0) {
        code = SQLITE_ERROR;  // a misuse SQLiteCpp detected itself
    }
    return StoreError(code, std::string("history ") + operation + " failed: " + e.what());
}

RowLayout::RowLayout(const SQLite::Statement& statement) {
    for (int i = 0; i < statement.getColumnCount(); ++i) {
        const std::string_view name = statement.getColumnName(i);
        // For "SELECT createdAt, id" this sets createdAt to 0 and id to 1 and leaves the other
        // fields as they were. Names compare with exact case, and unknown columns are ignored.
        for (auto [field, fieldName] : {std::pair{&id, "id"},
                                        {&content, "content"},
                                        {&contentType, "contentType"},
                                        {&sourceApp, "sourceApp"},
                                        {&isPinned, "isPinned"},
                                        {&isImage, "isImage"},
                                        {&imagePath, "imagePath"},
                                        {&createdAt, "createdAt"}}) {
            if (name == fieldName) {
                *field = i;
            }
        }
    }
}

ClipItem readItem(const SQLite::Statement& row, const RowLayout& layout,
                  std::optional<qsizetype> contentLimit) {
    ClipItem item;
    // Here the id may be absent, unlike in readIndexRow; item.id then keeps its initial value.
    if (layout.id >= 0 && !row.isColumnNull(layout.id)) {
        item.id = row.getColumn(layout.id).getInt64();
    }
    const SQLite::Column content = requiredColumn(row, layout.content, "content");
    if (contentLimit) {
        item.content = contentPrefix(content.getText(), content.getBytes(), *contentLimit);
    } else {
        item.content = columnText(content);
    }
    item.contentType = columnText(requiredColumn(row, layout.contentType, "contentType"));
    item.sourceApp = optionalText(row, layout.sourceApp);
    item.isPinned = readBool(row, layout.isPinned, "isPinned");
    item.isImage = readBool(row, layout.isImage, "isImage");
    item.imagePath = optionalText(row, layout.imagePath);

    const SQLite::Column created = requiredColumn(row, layout.createdAt, "createdAt");
    std::optional<QDateTime> date;
    if (created.isInteger() || created.isFloat()) {
        date = decodeStoredDate(created.getDouble());
    } else if (created.isText()) {
        date = decodeStoredDate(columnText(created));
    }
    // There is no date for a BLOB, which neither branch takes, or for a value that
    // decodeStoredDate rejects.
    if (!date) {
        throwUnreadableRow(
            QStringLiteral("createdAt \"%1\" is not a date").arg(columnText(created)));
    }
    item.createdAt = *date;
    return item;
}

QString contentPrefix(const char* utf8, qsizetype size, qsizetype limit) {
    // At most limit code units need at most 3 bytes each; the text is cut
    // again after decoding, and a sequence split at the cut decodes to a
    // replacement character that the second cut removes.
    return QString::fromUtf8(utf8, std::min<qsizetype>(size, prefixBytes(limit))).left(limit);
}

HistoryIndex::Row readIndexRow(const SQLite::Statement& row, const RowLayout& layout) {
    HistoryIndex::Row result;
    result.id = requiredColumn(row, layout.id, "id").getInt64();
    result.isPinned = readBool(row, layout.isPinned, "isPinned");
    result.isImage = readBool(row, layout.isImage, "isImage");
    result.imagePath = optionalText(row, layout.imagePath);
    result.contentType = optionalText(row, layout.contentType).value_or(QString());
    result.sourceApp = optionalText(row, layout.sourceApp);
    // The date stays undecoded, so a row whose date readItem would refuse can still be indexed;
    // NULL or a missing column leaves the default key.
    if (layout.createdAt >= 0) {
        const SQLite::Column created = row.getColumn(layout.createdAt);
        if (created.isInteger() || created.isFloat()) {
            result.createdAt = {SortKey::Kind::Number, created.getDouble(), {}};
        } else if (created.isText()) {
            // The bytes are copied because SQLite's buffer does not outlast the statement's next
            // step.
            result.createdAt = SortKey::text(QByteArray(created.getText(), created.getBytes()));
        } else if (created.isBlob()) {
            result.createdAt = {
                SortKey::Kind::Blob, 0,
                QByteArray(static_cast<const char*>(created.getBlob()), created.getBytes())};
        }
    }
    return result;
}

SortKey sortKeyOf(const ClipItem& item) {
    // Uses the same encoding that bindFields stores, so an item's key has the text written to its
    // row.
    return SortKey::text(encodeStoredDate(item.createdAt).toUtf8());
}

void bindFields(SQLite::Statement& statement, const ClipItem& item,
                const std::string& contentUtf8) {
    // Checked before the first bind, so a refused item leaves the statement's parameters as they
    // were.
    if (!item.createdAt.isValid()) {
        throw StoreError(SQLITE_MISUSE, "history entry has no valid creation time");
    }
    // The statement keeps only a pointer, so contentUtf8 must stay alive and unchanged until it
    // has run or the parameter is bound again.
    statement.bindNoCopy(1, contentUtf8);
    bindText(statement, 2, item.contentType);
    bindOptional(statement, 3, item.sourceApp);
    statement.bind(4, item.isPinned ? 1 : 0);
    statement.bind(5, item.isImage ? 1 : 0);
    bindOptional(statement, 6, item.imagePath);
    bindText(statement, 7, encodeStoredDate(item.createdAt));
}

}  // namespace stashbin
