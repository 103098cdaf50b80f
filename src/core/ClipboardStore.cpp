#include "ClipboardStore.h"

#include "ClipTab.h"
#include "DataDirectory.h"
#include "DatabaseQuarantine.h"
#include "HistoryIndex.h"
#include "ImageFolder.h"
#include "RowCodec.h"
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
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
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
constexpr const char* kSelectRow = R"(SELECT * FROM "clip_items" WHERE "id" = ?)";
constexpr const char* kDeleteRow = R"(DELETE FROM "clip_items" WHERE "id" = ?)";

// Whether NFC may change a text in UTF-8: only characters from U+0300 on
// (combining marks and what composes with them) can, and their lead bytes are
// exactly the bytes from 0xCC on. So most texts skip the work.
bool mayNeedNormalization(std::string_view utf8) {
    return std::any_of(utf8.begin(), utf8.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0xCC; });
}

// Equal texts under canonical equivalence: a precomposed "é" equals "e"
// followed by a combining acute accent. Compares the stored bytes first and
// decodes only when normalization could make a difference.
bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if (!mayNeedNormalization(a) && !mayNeedNormalization(b)) {
        return false;
    }
    const auto decode = [](std::string_view utf8) {
        return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
            .normalized(QString::NormalizationForm_C);
    };
    return decode(a) == decode(b);
}

// The time a row's sort key stands for, when it is a date.
std::optional<QDateTime> dateOf(const SortKey& key) {
    switch (key.kind) {
        case SortKey::Kind::Number:
            return decodeStoredDate(key.number);
        case SortKey::Kind::Text:
            return decodeStoredDate(QString::fromUtf8(key.bytes));
        default:
            return std::nullopt;
    }
}

}  // namespace

struct ClipboardStore::Impl {
    Impl(QString directory, const QString& databasePath)
        : dataDirectory(std::move(directory)),
          db(QFile::encodeName(databasePath).toStdString(),
             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {}

    // Runs `work` inside BEGIN IMMEDIATE … COMMIT; on any failure rolls back
    // and throws StoreError, leaving the database as it was. The index and
    // the previews are dropped after a failure, since `work` may have changed
    // them for a transaction that did not commit.
    template <class Work>
    auto write(const char* operation, Work&& work) {
        accessStart = std::chrono::steady_clock::now();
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
            } else {
                auto result = work();
                resetStatements();
                db.exec("COMMIT TRANSACTION");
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
        accessStart = std::chrono::steady_clock::now();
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

    // SQLite's busy callback, installed by setBusyTimeout(): sleeps with a
    // growing backoff (restarted by each statement) and asks for another try
    // until the access, all its statements together, has taken `busyTimeout`.
    static int onBusy(void* context, int attempt) {
        auto& impl = *static_cast<Impl*>(context);
        const auto waited = std::chrono::steady_clock::now() - impl.accessStart;
        if (waited >= impl.busyTimeout) {
            return 0;
        }
        constexpr std::array<int, 8> kBackoffMs = {1, 2, 5, 10, 20, 50, 100, 200};
        const auto step = std::chrono::milliseconds(kBackoffMs[std::min<std::size_t>(
            static_cast<std::size_t>(attempt), kBackoffMs.size() - 1)]);
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(step, impl.busyTimeout - waited));
        return 1;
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

    void rollback() noexcept {
        resetStatements();
        if (sqlite3_get_autocommit(db.getHandle()) == 0) {
            db.tryExec("ROLLBACK TRANSACTION");
        }
        forgetEverything();
    }

    void forgetEverything() noexcept {
        indexValid = false;
        index.clear();
        previews.clear();
        listed.clear();
        lastSaved.reset();
    }

    // Another connection's commit may have changed any row: the index and
    // the previews are built again. Returns whether that happened.
    bool followOtherConnections() {
        SQLite::Statement& version = statement("PRAGMA data_version");
        version.executeStep();
        const std::int64_t current = version.getColumn(0).getInt64();
        version.reset();
        if (current == dataVersion) {
            return false;
        }
        forgetEverything();
        dataVersion = current;
        return true;
    }

    // Builds the index from one scan of the table unless it is current. The
    // scan reads no content, but SQLite still walks the pages of large
    // entries to reach the columns stored after them; this is paid once.
    void ensureIndex() {
        followOtherConnections();
        if (indexValid) {
            return;
        }
        SQLite::Statement& rows = statement(
            R"(SELECT "id", "isPinned", "isImage", "imagePath", "createdAt" FROM "clip_items")");
        const RowLayout layout(rows);
        index.clear();
        while (rows.executeStep()) {
            index.insert(readIndexRow(rows, layout));
        }
        rows.reset();
        indexValid = true;
    }

    // The entries of `ids`, in that order, with content cut to the preview
    // length. Previews read before come from memory; only the latest result
    // of each list is kept there.
    std::vector<ClipItem> previewsOf(const std::vector<std::int64_t>& ids, ClipTab list) {
        std::vector<ClipItem> items;
        items.reserve(ids.size());
        SQLite::Statement& row = statement(kSelectRow);
        for (const std::int64_t id : ids) {
            if (const auto cached = previews.find(id); cached != previews.end()) {
                items.push_back(cached->second);
                continue;
            }
            row.reset();
            row.bind(1, id);
            if (row.executeStep()) {
                items.push_back(readItem(row, RowLayout(row), kPreviewLength));
                previews.emplace(id, items.back());
            }
        }
        row.reset();
        listed[list] = ids;
        keepListedPreviewsOnly();
        return items;
    }

    void keepListedPreviewsOnly() {
        std::size_t listedCount = 0;
        for (const auto& [list, ids] : listed) {
            listedCount += ids.size();
        }
        if (previews.size() <= listedCount) {
            return;
        }
        std::unordered_map<std::int64_t, ClipItem> kept;
        for (const auto& [list, ids] : listed) {
            for (const std::int64_t id : ids) {
                if (const auto cached = previews.find(id); cached != previews.end()) {
                    kept.insert(*cached);
                }
            }
        }
        previews = std::move(kept);
    }

    // Whether row `id`'s content is canonically equal to `utf8`: from memory
    // when this connection saved that row last, else compared with the stored
    // bytes in place (a large entry is never decoded unless normalization
    // could matter).
    bool contentEquals(std::int64_t id, std::string_view utf8) {
        if (lastSaved && lastSaved->first == id) {
            return canonicallyEqual(lastSaved->second, utf8);
        }
        SQLite::Statement& content =
            statement(R"(SELECT "content" FROM "clip_items" WHERE "id" = ?)");
        content.bind(1, id);
        bool equal = false;
        if (content.executeStep() && !content.isColumnNull(0)) {
            const SQLite::Column column = content.getColumn(0);
            equal = canonicallyEqual(
                std::string_view(column.getText(), static_cast<std::size_t>(column.getBytes())),
                utf8);
        }
        content.reset();
        return equal;
    }

    // Deletes row `id` and forgets it; returns its image path, if any.
    std::optional<QString> deleteRow(std::int64_t id) {
        const HistoryIndex::Row* row = index.find(id);
        std::optional<QString> image = row ? row->imagePath : std::nullopt;
        SQLite::Statement& remove = statement(kDeleteRow);
        remove.bind(1, id);
        remove.exec();
        index.erase(id);
        previews.erase(id);
        if (lastSaved && lastSaved->first == id) {
            lastSaved.reset();
        }
        return image;
    }

    // Of the given image paths, those whose file no row names any more (by
    // file name, as ImageFolder resolves them).
    QStringList unreferenced(const QSet<QString>& paths) const {
        QSet<QString> named;
        for (const QString& path : index.imagePaths()) {
            named.insert(ImageFolder::fileNameOf(path));
        }
        QStringList result;
        for (const QString& path : paths) {
            if (!named.contains(ImageFolder::fileNameOf(path))) {
                result.append(path);
            }
        }
        return result;
    }

    QString imagesDirectory() const { return dataDirectory + QStringLiteral("/images"); }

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
    std::chrono::milliseconds busyTimeout{0};
    // When the read or write in progress began (see onBusy).
    std::chrono::steady_clock::time_point accessStart;

    // The order of every row, exact while no other connection has committed
    // (PRAGMA data_version); see HistoryIndex.
    HistoryIndex index;
    bool indexValid = false;
    std::int64_t dataVersion = -1;
    // Previews of the rows the lists last returned, by id. A stored row never
    // changes but for isPinned, which this connection changes only through
    // togglePin (which updates the preview), and ids are never reused.
    std::unordered_map<std::int64_t, ClipItem> previews;
    std::unordered_map<ClipTab, std::vector<std::int64_t>> listed;
    // The content (UTF-8) of the row this connection saved last, when it is
    // short: the next save compares with it without reading the file.
    std::optional<std::pair<std::int64_t, std::string>> lastSaved;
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

void ClipboardStore::setBusyTimeout(std::chrono::milliseconds timeout) {
    impl_->busyTimeout = timeout;
    sqlite3_busy_handler(impl_->db.getHandle(), timeout.count() > 0 ? &Impl::onBusy : nullptr,
                         impl_.get());
}

void ClipboardStore::save(ClipItem item) {
    // Converted once, outside the transaction, and bound without a copy; the
    // UTF-16 text is let go at once, so a huge copy is held only once here.
    const bool small = item.content.size() < kPreviewLength;
    std::string content;
    {
        QByteArray utf8 = item.content.toUtf8();
        item.content = QString();
        content.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }
    const QStringList orphaned = impl_->write("save", [&] {
        impl_->ensureIndex();
        // The newest row of any kind; only a text can be a duplicate of it.
        if (const HistoryIndex::Row* newest = impl_->index.newest();
            !item.isImage && newest != nullptr && impl_->contentEquals(newest->id, content)) {
            return QStringList();
        }

        // The history is ordered by this stamp, so a new row is stamped after
        // the newest one even when the clock has been set back: otherwise it
        // would sort below rows from the "future", miss the lists and be the
        // first the trim removes.
        if (const HistoryIndex::Row* newest = impl_->index.newest()) {
            if (const auto newestDate = dateOf(newest->createdAt);
                newestDate && item.createdAt.isValid() && !(newest->createdAt < sortKeyOf(item))) {
                item.createdAt = newestDate->addMSecs(1);
            }
        }

        SQLite::Statement& insert = impl_->statement(kInsertRow);
        bindFields(insert, item, content);
        insert.exec();
        insert.reset();
        const std::int64_t id = impl_->db.getLastInsertRowid();
        impl_->index.insert({id, sortKeyOf(item), item.isPinned, item.isImage, item.imagePath});
        impl_->lastSaved.reset();
        if (small) {
            impl_->lastSaved.emplace(id, content);
        }

        // Trim the oldest unpinned rows one by one, oldest first.
        QSet<QString> trimmedImages;
        for (const std::int64_t trimmed : impl_->index.unpinnedBeyond(kUnpinnedLimit)) {
            if (const auto path = impl_->deleteRow(trimmed)) {
                trimmedImages.insert(*path);
            }
        }
        return impl_->unreferenced(trimmedImages);
    });
    impl_->removeImageFiles(orphaned);
}

std::vector<ClipItem> ClipboardStore::recent(std::int64_t offset, std::int64_t limit) {
    return impl_->read("read", [&] {
        impl_->ensureIndex();
        return impl_->previewsOf(impl_->index.recent(offset, limit), ClipTab::all);
    });
}

std::vector<ClipItem> ClipboardStore::pinned() {
    return impl_->read("read", [&] {
        impl_->ensureIndex();
        return impl_->previewsOf(impl_->index.pinned(), ClipTab::pinned);
    });
}

std::vector<ClipItem> ClipboardStore::images() {
    return impl_->read("read", [&] {
        impl_->ensureIndex();
        return impl_->previewsOf(impl_->index.images(kImagesLimit), ClipTab::images);
    });
}

ClipboardStore::Lists ClipboardStore::lists(std::int64_t recentLimit) {
    return impl_->read("read", [&] {
        impl_->ensureIndex();
        return Lists{impl_->previewsOf(impl_->index.recent(0, recentLimit), ClipTab::all),
                     impl_->previewsOf(impl_->index.pinned(), ClipTab::pinned),
                     impl_->previewsOf(impl_->index.images(kImagesLimit), ClipTab::images)};
    });
}

std::optional<ClipItem> ClipboardStore::item(std::int64_t id) {
    return impl_->read("read", [&]() -> std::optional<ClipItem> {
        SQLite::Statement& row = impl_->statement(kSelectRow);
        row.bind(1, id);
        if (!row.executeStep()) {
            return std::nullopt;
        }
        ClipItem item = readItem(row, RowLayout(row));
        row.reset();
        return item;
    });
}

bool ClipboardStore::refresh() {
    return impl_->read("read", [&] {
        const bool wasValid = impl_->indexValid;
        const bool changedElsewhere = impl_->followOtherConnections();
        impl_->ensureIndex();
        return changedElsewhere || !wasValid;
    });
}

void ClipboardStore::togglePin(std::int64_t id) {
    impl_->write("pin", [&] {
        impl_->ensureIndex();
        const HistoryIndex::Row* row = impl_->index.find(id);
        if (row == nullptr) {
            return;
        }
        const bool pinned = !row->isPinned;
        SQLite::Statement& update =
            impl_->statement(R"(UPDATE "clip_items" SET "isPinned" = ? WHERE "id" = ?)");
        update.bind(1, pinned ? 1 : 0);
        update.bind(2, id);
        update.exec();
        impl_->index.setPinned(id, pinned);
        if (const auto cached = impl_->previews.find(id); cached != impl_->previews.end()) {
            cached->second.isPinned = pinned;
        }
    });
}

bool ClipboardStore::deleteItem(std::int64_t id) {
    QStringList orphaned;
    const bool deleted = impl_->write("delete", [&] {
        impl_->ensureIndex();
        if (impl_->index.find(id) == nullptr) {
            return false;
        }
        QSet<QString> image;
        if (const auto path = impl_->deleteRow(id)) {
            image.insert(*path);
        }
        orphaned = impl_->unreferenced(image);
        return true;
    });
    impl_->removeImageFiles(orphaned);
    return deleted;
}

void ClipboardStore::clearAll() {
    const std::vector<QString> keep = impl_->write("clear", [&] {
        impl_->ensureIndex();
        impl_->db.exec(R"(DELETE FROM "clip_items" WHERE "isPinned" = 0)");
        impl_->index.eraseUnpinned();
        impl_->previews.clear();
        impl_->listed.clear();
        impl_->lastSaved.reset();
        return impl_->index.imagePaths();
    });

    // Sweep the image folder: files of the entries just deleted and any of
    // our files left behind earlier. Files of other names stay; failures are
    // ignored.
    ImageFolder(impl_->imagesDirectory()).sweep(keep);
}

std::vector<QString> ClipboardStore::imagePaths() {
    return impl_->read("read", [&] {
        impl_->ensureIndex();
        return impl_->index.imagePaths();
    });
}

std::optional<QString> ClipboardStore::newestImagePath() {
    return impl_->read("read", [&]() -> std::optional<QString> {
        impl_->ensureIndex();
        const std::vector<std::int64_t> newest = impl_->index.images(1);
        if (newest.empty()) {
            return std::nullopt;
        }
        return impl_->index.find(newest.front())->imagePath;
    });
}

std::optional<QString> ClipboardStore::quarantinedDatabase() const {
    return impl_->quarantined;
}

}  // namespace stashbin
