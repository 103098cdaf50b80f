#include "ClipboardStore.h"

#include "DataDirectory.h"
#include "DatabaseQuarantine.h"
#include "ImageFolder.h"
#include "StoreError.h"
#include "StoredDate.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace stashbin {
namespace {

constexpr std::int64_t kUnpinnedLimit = 500;
constexpr std::int64_t kImagesLimit = 50;

constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS "clip_items" ()"
                                     R"("id" INTEGER PRIMARY KEY AUTOINCREMENT, )"
                                     R"("content" TEXT NOT NULL, )"
                                     R"("contentType" TEXT NOT NULL DEFAULT 'text', )"
                                     R"("sourceApp" TEXT, )"
                                     R"("isPinned" BOOLEAN NOT NULL DEFAULT 0, )"
                                     R"("isImage" BOOLEAN NOT NULL DEFAULT 0, )"
                                     R"("imagePath" TEXT, )"
                                     R"("createdAt" DATETIME NOT NULL))";

constexpr const char* kInsertRow =
    R"(INSERT INTO "clip_items" ("id", "content", "contentType", "sourceApp", "isPinned", )"
    R"("isImage", "imagePath", "createdAt") VALUES (NULL, ?, ?, ?, ?, ?, ?, ?))";
// The row with the greatest createdAt (any one of equals). MAX() finds it
// without a sorter, which matters because rows arrive in time order: a
// "newest first" top-1 sort would replace its pick at every row.
constexpr const char* kNewestRow = R"(SELECT * FROM "clip_items" WHERE "createdAt" = )"
                                   R"((SELECT MAX("createdAt") FROM "clip_items") LIMIT 1)";
constexpr const char* kSelectRow = R"(SELECT * FROM "clip_items" WHERE "id" = ?)";
constexpr const char* kDeleteRow = R"(DELETE FROM "clip_items" WHERE "id" = ?)";

StoreError toStoreError(const SQLite::Exception& e, const char* operation) {
    int code = e.getExtendedErrorCode();
    if (code <= 0) {
        code = SQLITE_ERROR;  // a misuse SQLiteCpp detected itself
    }
    return StoreError(code, std::string("history ") + operation + " failed: " + e.what());
}

[[noreturn]] void throwUnreadableRow(const QString& reason) {
    throw StoreError(SQLITE_MISMATCH, "history row cannot be read: " + reason.toStdString());
}

QString columnText(const SQLite::Column& column) {
    return QString::fromUtf8(column.getText(), column.getBytes());
}

// Where the record's fields sit in a result row; -1 for a column the table
// does not have. Columns the record does not know are ignored.
struct RowLayout {
    int id = -1, content = -1, contentType = -1, sourceApp = -1;
    int isPinned = -1, isImage = -1, imagePath = -1, createdAt = -1;

    explicit RowLayout(const SQLite::Statement& statement) {
        for (int i = 0; i < statement.getColumnCount(); ++i) {
            const std::string_view name = statement.getColumnName(i);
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
};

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

ClipItem readItem(const SQLite::Statement& row, const RowLayout& layout) {
    ClipItem item;
    if (layout.id >= 0 && !row.isColumnNull(layout.id)) {
        item.id = row.getColumn(layout.id).getInt64();
    }
    item.content = columnText(requiredColumn(row, layout.content, "content"));
    item.contentType = columnText(requiredColumn(row, layout.contentType, "contentType"));
    item.sourceApp = optionalText(row, layout.sourceApp);
    item.isPinned = requiredColumn(row, layout.isPinned, "isPinned").getInt64() != 0;
    item.isImage = requiredColumn(row, layout.isImage, "isImage").getInt64() != 0;
    item.imagePath = optionalText(row, layout.imagePath);

    const SQLite::Column created = requiredColumn(row, layout.createdAt, "createdAt");
    std::optional<QDateTime> date;
    if (created.isInteger() || created.isFloat()) {
        date = decodeStoredDate(created.getDouble());
    } else if (created.isText()) {
        date = decodeStoredDate(columnText(created));
    }
    if (!date) {
        throwUnreadableRow(
            QStringLiteral("createdAt \"%1\" is not a date").arg(columnText(created)));
    }
    item.createdAt = *date;
    return item;
}

// Binds `value` as UTF-8 text.
void bindText(SQLite::Statement& statement, int index, const QString& value) {
    statement.bind(index, value.toStdString());
}

void bindOptional(SQLite::Statement& statement, int index, const std::optional<QString>& value) {
    if (value) {
        bindText(statement, index, *value);
    } else {
        statement.bind(index);  // NULL
    }
}

// Binds the record's fields after `id`, in column order, from parameter 1.
void bindFields(SQLite::Statement& statement, const ClipItem& item) {
    if (!item.createdAt.isValid()) {
        throw StoreError(SQLITE_MISUSE, "history entry has no valid creation time");
    }
    bindText(statement, 1, item.content);
    bindText(statement, 2, item.contentType);
    bindOptional(statement, 3, item.sourceApp);
    statement.bind(4, item.isPinned ? 1 : 0);
    statement.bind(5, item.isImage ? 1 : 0);
    bindOptional(statement, 6, item.imagePath);
    bindText(statement, 7, encodeStoredDate(item.createdAt));
}

// Whether NFC may change `text`: only characters from U+0300 on (combining
// marks and what composes with them) can, so most texts skip the work.
bool mayNeedNormalization(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x0300; });
}

// Equal texts under canonical equivalence: a precomposed "é" equals "e"
// followed by a combining acute accent.
bool canonicallyEqual(const QString& a, const QString& b) {
    if (a == b) {
        return true;
    }
    if (!mayNeedNormalization(a) && !mayNeedNormalization(b)) {
        return false;
    }
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

}  // namespace

struct ClipboardStore::Impl {
    Impl(QString directory, const QString& databasePath)
        : dataDirectory(std::move(directory)),
          db(QFile::encodeName(databasePath).toStdString(),
             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {}

    // Runs `work` inside BEGIN IMMEDIATE … COMMIT; on any failure rolls back
    // and throws StoreError, leaving the database as it was.
    template <class Work>
    auto write(const char* operation, Work&& work) {
        const std::lock_guard lock(mutex);
        try {
            db.exec("BEGIN IMMEDIATE TRANSACTION");
        } catch (const SQLite::Exception& e) {
            throw toStoreError(e, operation);
        }
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                resetStatements();
                db.exec("COMMIT TRANSACTION");
                ++writes;
            } else {
                auto result = work();
                resetStatements();
                db.exec("COMMIT TRANSACTION");
                ++writes;
                return result;
            }
        } catch (const SQLite::Exception& e) {
            rollback();
            throw toStoreError(e, operation);
        } catch (...) {
            rollback();
            throw;
        }
    }

    // Runs `work` read-only inside BEGIN DEFERRED … COMMIT. query_only is
    // cleared again whatever happens, so a failed read never blocks later
    // writes.
    template <class Work>
    auto read(const char* operation, Work&& work) {
        const std::lock_guard lock(mutex);
        struct QueryOnlyOff {
            SQLite::Database& db;
            ~QueryOnlyOff() { db.tryExec("PRAGMA query_only = 0"); }
        };
        try {
            db.exec("PRAGMA query_only = 1");
            const QueryOnlyOff restore{db};
            try {
                db.exec("BEGIN DEFERRED TRANSACTION");
                auto result = work();
                resetStatements();
                db.exec("COMMIT TRANSACTION");
                return result;
            } catch (...) {
                rollback();
                throw;
            }
        } catch (const SQLite::Exception& e) {
            throw toStoreError(e, operation);
        }
    }

    // The prepared statement for `sql`, prepared once per connection and
    // handed out reset with no bindings. Statements are reset again before
    // every COMMIT or ROLLBACK so that none holds the file's lock afterwards.
    SQLite::Statement& statement(const char* sql) {
        std::unique_ptr<SQLite::Statement>& cached = statements[sql];
        if (!cached) {
            cached = std::make_unique<SQLite::Statement>(db, sql);
        } else {
            cached->reset();
            cached->clearBindings();
        }
        return *cached;
    }

    void resetStatements() noexcept {
        for (auto& [sql, cached] : statements) {
            if (cached) {
                cached->tryReset();
            }
        }
    }

    // The whole rows of the ids that `ids` yields, in that order. Lists sort
    // ids only and then read each row by its key: sorting whole rows would
    // copy every entry's text through the sorter, megabytes for large
    // copies. Rows read before come from `rows` instead of the file.
    std::vector<ClipItem> rowsInOrder(SQLite::Statement& ids) {
        forgetRowsChangedElsewhere();
        std::vector<std::int64_t> order;
        while (ids.executeStep()) {
            order.push_back(ids.getColumn(0).getInt64());
        }
        std::vector<ClipItem> items;
        items.reserve(order.size());
        SQLite::Statement& row = statement(kSelectRow);
        for (const std::int64_t id : order) {
            if (const auto cached = rows.find(id); cached != rows.end()) {
                items.push_back(cached->second);
                continue;
            }
            row.reset();
            row.bind(1, id);
            if (row.executeStep()) {
                items.push_back(readItem(row, RowLayout(row)));
                rows.emplace(id, items.back());
            }
        }
        listed[&ids] = std::move(order);
        keepListedRowsOnly();
        return items;
    }

    // Another connection's commit may have changed any row: start afresh.
    void forgetRowsChangedElsewhere() {
        SQLite::Statement& version = statement("PRAGMA data_version");
        version.executeStep();
        const std::int64_t current = version.getColumn(0).getInt64();
        if (current != dataVersion) {
            rows.clear();
            dataVersion = current;
        }
    }

    // Bounds `rows` by the latest result of each list.
    void keepListedRowsOnly() {
        std::size_t listedCount = 0;
        for (const auto& [list, ids] : listed) {
            listedCount += ids.size();
        }
        if (rows.size() <= listedCount) {
            return;
        }
        std::unordered_map<std::int64_t, ClipItem> kept;
        for (const auto& [list, ids] : listed) {
            for (const std::int64_t id : ids) {
                if (const auto cached = rows.find(id); cached != rows.end()) {
                    kept.insert(*cached);
                }
            }
        }
        rows = std::move(kept);
    }

    void rollback() noexcept {
        resetStatements();
        if (sqlite3_get_autocommit(db.getHandle()) == 0) {
            db.tryExec("ROLLBACK TRANSACTION");
        }
    }

    QString imagesDirectory() const { return dataDirectory + QStringLiteral("/images"); }

    // Of the given image paths, those that no row names any more. Runs inside
    // the caller's transaction.
    QStringList unreferenced(const QSet<QString>& paths) {
        QStringList result;
        SQLite::Statement& named =
            statement(R"(SELECT 1 FROM "clip_items" WHERE "imagePath" = ? LIMIT 1)");
        for (const QString& path : paths) {
            named.reset();
            named.bind(1, path.toStdString());
            if (!named.executeStep()) {
                result.append(path);
            }
        }
        return result;
    }

    // Best effort: removes image files that no entry names any more. Only
    // files of the image folder's own names directly inside it are touched,
    // whatever a row says.
    void removeImageFiles(const QStringList& paths) const {
        const ImageFolder folder(imagesDirectory());
        for (const QString& path : paths) {
            folder.removeOwned(path);
        }
    }

    const QString dataDirectory;
    std::optional<QString> quarantined;  // where a damaged database was kept
    SQLite::Database db;
    std::mutex mutex;
    std::uint64_t writes = 0;

    // Rows the lists have read, by id. A stored row never changes but for
    // isPinned, which this connection changes only through togglePin (that
    // drops the row here, as deleteItem and clearAll do), and ids are never
    // reused. So a row here is exact until another connection commits, which
    // empties `rows` (PRAGMA data_version). This is what lets the popup open
    // at once after one new copy into a history of very large entries.
    std::unordered_map<std::int64_t, ClipItem> rows;
    std::unordered_map<const SQLite::Statement*, std::vector<std::int64_t>> listed;
    std::int64_t dataVersion = -1;
    // Keyed by the SQL text; declared last so statements are finalised
    // before the connection closes.
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements;
};

namespace {

// Whether an error at opening says the file is damaged (not a database, or a
// database that SQLite finds corrupt), as opposed to locked, unreadable or on
// a full disk.
bool isDamage(int code) {
    return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT;
}

[[noreturn]] void throwOpenError(const QString& databasePath, int code, const char* reason) {
    throw StoreError(code > 0 ? code : SQLITE_ERROR,
                     QStringLiteral("cannot open %1: %2")
                         .arg(databasePath, QString::fromUtf8(reason))
                         .toStdString());
}

}  // namespace

ClipboardStore::ClipboardStore(const QString& dataDirectory) {
    const DataDirectory data(dataDirectory);
    const QString databasePath = data.databasePath();

    // Opens the history, checks it (PRAGMA quick_check) and creates the table
    // when missing. Throws StoreError, after closing the connection again.
    const auto openHistory = [&]() -> std::unique_ptr<Impl> {
        std::unique_ptr<Impl> impl;
        try {
            impl = std::make_unique<Impl>(data.path(), databasePath);
            sqlite3* handle = impl->db.getHandle();
            // A double-quoted token is always an identifier, never a string.
            sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
            sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
            impl->db.exec("PRAGMA foreign_keys = ON");
            // Deleted entries are overwritten on disk, not left in free pages.
            impl->db.exec("PRAGMA secure_delete = ON");
            // Fails here, at the opening, when the file is not a database or
            // its pages do not hold together.
            SQLite::Statement check(impl->db, "PRAGMA quick_check");
            const std::string verdict = check.executeStep() ? check.getColumn(0).getString() : "";
            if (verdict != "ok") {
                throwOpenError(databasePath, SQLITE_CORRUPT,
                               ("the database is damaged: " + verdict).c_str());
            }
        } catch (const SQLite::Exception& e) {
            throwOpenError(databasePath, e.getExtendedErrorCode(), e.what());
        }
        try {
            impl->write("table creation", [&impl] { impl->db.exec(kCreateTable); });
        } catch (const StoreError& e) {
            throwOpenError(databasePath, e.code(), e.what());
        }
        return impl;
    };

    try {
        impl_ = openHistory();
    } catch (const StoreError& e) {
        if (!isDamage(e.code())) {
            throw;
        }
        // The damaged file is kept as it is, for the user; a fresh one takes
        // its place.
        const QString kept = quarantineDatabase(databasePath, QDateTime::currentDateTime());
        data.createDatabaseFile();
        impl_ = openHistory();
        impl_->quarantined = kept;
    }
}

ClipboardStore::~ClipboardStore() = default;

ClipboardStore& ClipboardStore::shared() {
    static std::mutex mutex;
    static std::unique_ptr<ClipboardStore> instance;
    const std::lock_guard lock(mutex);
    if (!instance) {
        instance = std::make_unique<ClipboardStore>(defaultDataDirectory());
    }
    return *instance;
}

QString ClipboardStore::defaultDataDirectory() {
    return QDir::homePath() + QStringLiteral("/.stashbin");
}

QString ClipboardStore::dataDirectory() const {
    return impl_->dataDirectory;
}

QString ClipboardStore::imagesDirectory() const {
    return impl_->imagesDirectory();
}

QString ClipboardStore::databasePath() const {
    return impl_->dataDirectory + QStringLiteral("/history.db");
}

void ClipboardStore::save(const ClipItem& item) {
    const QStringList orphaned = impl_->write("save", [&] {
        // The newest row of any kind; only a text can be a duplicate of it.
        SQLite::Statement& newest = impl_->statement(kNewestRow);
        if (!item.isImage && newest.executeStep() &&
            canonicallyEqual(readItem(newest, RowLayout(newest)).content, item.content)) {
            return QStringList();
        }

        SQLite::Statement& insert = impl_->statement(kInsertRow);
        bindFields(insert, item);
        insert.exec();

        SQLite::Statement& count =
            impl_->statement(R"(SELECT COUNT(*) FROM "clip_items" WHERE "isPinned" = 0)");
        count.executeStep();
        const std::int64_t excess = count.getColumn(0).getInt64() - kUnpinnedLimit;
        if (excess <= 0) {
            return QStringList();
        }

        // Trim the oldest unpinned rows one by one, oldest first.
        SQLite::Statement& oldest =
            impl_->statement(R"(SELECT "id", "imagePath" FROM "clip_items" WHERE "isPinned" = 0 )"
                             R"(ORDER BY "createdAt" ASC LIMIT ?)");
        oldest.bind(1, excess);
        std::vector<std::int64_t> trimmed;
        QSet<QString> trimmedImages;
        while (oldest.executeStep()) {
            trimmed.push_back(oldest.getColumn(0).getInt64());
            if (const auto path = optionalText(oldest, 1)) {
                trimmedImages.insert(*path);
            }
        }
        SQLite::Statement& remove = impl_->statement(kDeleteRow);
        for (const std::int64_t id : trimmed) {
            remove.reset();
            remove.bind(1, id);
            remove.exec();
        }
        return impl_->unreferenced(trimmedImages);
    });
    impl_->removeImageFiles(orphaned);
}

std::vector<ClipItem> ClipboardStore::recent(std::int64_t offset, std::int64_t limit) {
    return impl_->read("read", [&] {
        SQLite::Statement& ids = impl_->statement(
            R"(SELECT "id" FROM "clip_items" WHERE "isImage" = 0 ORDER BY "createdAt" DESC )"
            R"(LIMIT ? OFFSET ?)");
        ids.bind(1, limit);
        ids.bind(2, offset);
        return impl_->rowsInOrder(ids);
    });
}

std::vector<ClipItem> ClipboardStore::pinned() {
    return impl_->read("read", [&] {
        SQLite::Statement& ids = impl_->statement(
            R"(SELECT "id" FROM "clip_items" WHERE "isPinned" = 1 ORDER BY "createdAt" DESC)");
        return impl_->rowsInOrder(ids);
    });
}

std::vector<ClipItem> ClipboardStore::images() {
    return impl_->read("read", [&] {
        SQLite::Statement& ids = impl_->statement(
            R"(SELECT "id" FROM "clip_items" WHERE "isImage" = 1 ORDER BY "createdAt" DESC LIMIT ?)");
        ids.bind(1, kImagesLimit);
        return impl_->rowsInOrder(ids);
    });
}

void ClipboardStore::togglePin(std::int64_t id) {
    impl_->write("pin", [&] {
        SQLite::Statement& select = impl_->statement(kSelectRow);
        select.bind(1, id);
        if (!select.executeStep()) {
            return;
        }
        ClipItem item = readItem(select, RowLayout(select));
        item.isPinned = !item.isPinned;
        impl_->rows.erase(id);
        SQLite::Statement& update = impl_->statement(
            R"(UPDATE "clip_items" SET "content" = ?, "contentType" = ?, "sourceApp" = ?, )"
            R"("isPinned" = ?, "isImage" = ?, "imagePath" = ?, "createdAt" = ? WHERE "id" = ?)");
        bindFields(update, item);
        update.bind(8, id);
        update.exec();
    });
}

bool ClipboardStore::deleteItem(std::int64_t id) {
    QStringList orphaned;
    const bool deleted = impl_->write("delete", [&] {
        // Only the image path is looked at, so that a row that cannot be read
        // as an entry can still be deleted.
        SQLite::Statement& select = impl_->statement(kSelectRow);
        select.bind(1, id);
        QSet<QString> image;
        if (select.executeStep()) {
            if (const auto path = optionalText(select, RowLayout(select).imagePath)) {
                image.insert(*path);
            }
        }
        SQLite::Statement& remove = impl_->statement(kDeleteRow);
        remove.bind(1, id);
        const bool removed = remove.exec() > 0;
        impl_->rows.erase(id);
        orphaned = impl_->unreferenced(image);
        return removed;
    });
    impl_->removeImageFiles(orphaned);
    return deleted;
}

void ClipboardStore::clearAll() {
    const QSet<QString> keep = impl_->write("clear", [&] {
        impl_->db.exec(R"(DELETE FROM "clip_items" WHERE "isPinned" = 0)");
        impl_->rows.clear();
        SQLite::Statement kept(
            impl_->db, R"(SELECT "imagePath" FROM "clip_items" WHERE "imagePath" IS NOT NULL)");
        QSet<QString> paths;
        while (kept.executeStep()) {
            paths.insert(columnText(kept.getColumn(0)));
        }
        return paths;
    });

    // Sweep the image folder: files of the entries just deleted and any of
    // our files left behind earlier. Files of other names stay; failures are
    // ignored.
    ImageFolder(impl_->imagesDirectory()).sweep(std::vector<QString>(keep.begin(), keep.end()));
}

std::uint64_t ClipboardStore::changeStamp() {
    const std::lock_guard lock(impl_->mutex);
    try {
        const auto dataVersion =
            static_cast<std::uint64_t>(impl_->db.execAndGet("PRAGMA data_version").getInt64());
        return (impl_->writes << 32) ^ dataVersion;
    } catch (const SQLite::Exception& e) {
        throw toStoreError(e, "change check");
    }
}

std::vector<QString> ClipboardStore::imagePaths() {
    return impl_->read("read", [&] {
        SQLite::Statement& paths = impl_->statement(
            R"(SELECT DISTINCT "imagePath" FROM "clip_items" WHERE "imagePath" IS NOT NULL)");
        std::vector<QString> result;
        while (paths.executeStep()) {
            result.push_back(columnText(paths.getColumn(0)));
        }
        return result;
    });
}

std::optional<QString> ClipboardStore::quarantinedDatabase() const {
    return impl_->quarantined;
}

}  // namespace stashbin
