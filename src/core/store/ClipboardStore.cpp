#include "ClipboardStore.h"

#include "ClipTab.h"
#include "ContentPrefixReader.h"
#include "DataDirectory.h"
#include "HistoryIndex.h"
#include "ImageFolder.h"
#include "OpenHistory.h"
#include "PreviewCache.h"
#include "RowCodec.h"
#include "StoreError.h"
#include "StoreSession.h"
#include "StoredDate.h"

#include <QDir>
#include <QSet>

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace stashbin {
namespace {

constexpr std::int64_t kImagesLimit = 50;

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
    Impl(const DataDirectory& data, OpenedHistory opened)
        : dataDirectory(data.path()),
          imagesDirectory(data.imagesPath()),
          databasePath(data.databasePath()),
          quarantined(std::move(opened.quarantined)),
          session(std::move(opened.session)) {
        // The index and the previews are dropped after a rollback, since the
        // work may have changed them for a transaction that did not commit.
        session->setOnRollback([this] { forgetEverything(); });
    }

    ~Impl() { session->setOnRollback(nullptr); }

    template <class Work>
    auto write(const char* operation, Work&& work) {
        return session->write(operation, std::forward<Work>(work));
    }
    template <class Work>
    auto read(const char* operation, Work&& work) {
        return session->read(operation, std::forward<Work>(work));
    }
    SQLite::Statement& statement(const char* sql) { return session->statement(sql); }

    void forgetEverything() noexcept {
        indexValid = false;
        index.clear();
        previews.clear();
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
            R"(SELECT "id", "contentType", "sourceApp", "isPinned", "isImage", "imagePath", )"
            R"("createdAt" FROM "clip_items")");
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
            if (const ClipItem* cached = previews.find(id)) {
                items.push_back(*cached);
                continue;
            }
            row.reset();
            row.bind(1, id);
            if (row.executeStep()) {
                items.push_back(readItem(row, RowLayout(row), kPreviewLength));
                previews.remember(id, items.back());
            }
        }
        row.reset();
        previews.listed(list, ids);
        return items;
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

    // Deletes the oldest unpinned rows beyond `unpinnedLimit`, oldest first;
    // returns the image files that no remaining row names.
    QStringList trimUnpinned() {
        QSet<QString> trimmedImages;
        for (const std::int64_t trimmed : index.unpinnedBeyond(unpinnedLimit)) {
            if (const auto path = deleteRow(trimmed)) {
                trimmedImages.insert(*path);
            }
        }
        return unreferenced(trimmedImages);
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

    // Best effort: removes image files that no entry names any more. Only
    // files of the image folder's own names directly inside it are touched,
    // whatever a row says. Either way the images are gone from the history:
    // they are kept for takeRemovedImages().
    void removeImageFiles(const QStringList& paths) {
        const ImageFolder folder(imagesDirectory);
        for (const QString& path : paths) {
            folder.removeOwned(path);
        }
        removedImages.append(paths);
    }

    // Fixed at construction: any thread may read them.
    const QString dataDirectory;
    const QString imagesDirectory;
    const QString databasePath;
    const std::optional<QString> quarantined;  // where a damaged database was kept

    std::unique_ptr<StoreSession> session;
    // The order of every row, exact while no other connection has committed
    // (PRAGMA data_version); see HistoryIndex.
    HistoryIndex index;
    bool indexValid = false;
    std::int64_t dataVersion = -1;
    PreviewCache previews;
    // The content (UTF-8) of the row this connection saved last, when it is
    // short: the next save compares with it without reading the file.
    std::optional<std::pair<std::int64_t, std::string>> lastSaved;
    std::int64_t unpinnedLimit = kDefaultUnpinnedLimit;
    // The images of removed entries since takeRemovedImages() last took them.
    QStringList removedImages;
};
ClipboardStore::ClipboardStore(const QString& dataDirectory) {
    const DataDirectory data(dataDirectory);
    impl_ = std::make_unique<Impl>(data, openHistory(data));
}

ClipboardStore::~ClipboardStore() = default;

QString ClipboardStore::defaultDataDirectory() {
    return QDir::homePath() + QStringLiteral("/.stashbin");
}

QString ClipboardStore::dataDirectory() const {
    return impl_->dataDirectory;
}

QString ClipboardStore::imagesDirectory() const {
    return impl_->imagesDirectory;
}

QString ClipboardStore::databasePath() const {
    return impl_->databasePath;
}

void ClipboardStore::setBusyTimeout(std::chrono::milliseconds timeout) {
    impl_->session->setBusyTimeout(timeout);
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
        const std::int64_t id = impl_->session->db().getLastInsertRowid();
        impl_->index.insert({id, sortKeyOf(item), item.isPinned, item.isImage, item.imagePath,
                             item.contentType, item.sourceApp});
        impl_->lastSaved.reset();
        if (small) {
            impl_->lastSaved.emplace(id, content);
        }

        return impl_->trimUnpinned();
    });
    impl_->removeImageFiles(orphaned);
}

std::int64_t ClipboardStore::unpinnedLimit() const {
    return impl_->unpinnedLimit;
}

void ClipboardStore::setUnpinnedLimit(std::int64_t limit) {
    const bool lower = limit < impl_->unpinnedLimit;
    impl_->unpinnedLimit = std::max<std::int64_t>(limit, 1);
    if (!lower) {
        return;
    }
    const QStringList orphaned = impl_->write("trim", [&] {
        impl_->ensureIndex();
        return impl_->trimUnpinned();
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

std::vector<ClipItem> ClipboardStore::findRecent(
    std::int64_t offset, std::int64_t limit,
    const std::function<bool(const QString& content, const QString& contentType)>& matches,
    const std::function<bool()>& stop) {
    return impl_->read("search", [&] {
        impl_->ensureIndex();
        std::vector<ClipItem> found;
        ContentPrefixReader contents(*impl_->session, kPreviewLength);
        for (const std::int64_t id :
             impl_->index.recent(offset, std::numeric_limits<std::int64_t>::max())) {
            if (static_cast<std::int64_t>(found.size()) >= limit || (stop && stop())) {
                break;
            }
            if (const ClipItem* cached = impl_->previews.find(id)) {
                if (matches(cached->content, cached->contentType)) {
                    found.push_back(*cached);
                }
                continue;
            }
            const HistoryIndex::Row* row = impl_->index.find(id);
            const std::optional<QDateTime> date = row ? dateOf(row->createdAt) : std::nullopt;
            if (!date) {
                continue;  // not a date: no list can show it either
            }
            std::optional<QString> content = contents.read(id);
            if (!content || !matches(*content, row->contentType)) {
                continue;
            }
            ClipItem item;
            item.id = id;
            item.content = std::move(*content);
            item.contentType = row->contentType;
            item.sourceApp = row->sourceApp;
            item.isPinned = row->isPinned;
            item.isImage = row->isImage;
            item.imagePath = row->imagePath;
            item.createdAt = *date;
            found.push_back(std::move(item));
        }
        return found;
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
        impl_->previews.setPinned(id, pinned);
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
    QStringList gone;
    const std::vector<QString> keep = impl_->write("clear", [&] {
        impl_->ensureIndex();
        const std::vector<QString> before = impl_->index.imagePaths();
        impl_->session->db().exec(R"(DELETE FROM "clip_items" WHERE "isPinned" = 0)");
        impl_->index.eraseUnpinned();
        impl_->previews.clear();
        impl_->lastSaved.reset();
        gone = impl_->unreferenced(QSet<QString>(before.begin(), before.end()));
        return impl_->index.imagePaths();
    });

    // Sweep the image folder: files of the entries just deleted and any of
    // our files left behind earlier. Files of other names stay; failures are
    // ignored.
    ImageFolder(impl_->imagesDirectory).sweep(keep);
    impl_->removedImages.append(gone);
}

QStringList ClipboardStore::takeRemovedImages() {
    return std::exchange(impl_->removedImages, {});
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
