#pragma once

#include "ClipItem.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace stashbin {

// The clipboard history: the data directory, its `images/` folder and the
// SQLite file `history.db` with the one table `clip_items`.
//
// Errors: every operation that fails throws StoreError (see StoreError.h) and
// leaves the database exactly as it was: each write is one BEGIN IMMEDIATE
// transaction, rolled back on failure; each read runs read-only in a deferred
// transaction. A lock held by another process fails with SQLITE_BUSY, at once
// unless setBusyTimeout() asked to wait.
//
// Cost: the order of the rows is kept in memory (HistoryIndex), built by one
// scan at the first access and again only after another connection commits.
// So the lists, the duplicate rule and the trim read no more than the rows
// they return or remove, however large the other entries are; lists return
// previews (content cut to kPreviewLength) and keep the previews of their
// latest results, so an unchanged list reads nothing at all.
//
// Threads: one connection, used by one thread at a time and never
// re-entrantly; the store takes no lock of its own. Each call is one
// synchronous access and may wait on the disk and on other processes' locks,
// so the application confines the store to a thread of its own
// (HistoryService), never the GUI thread. The path accessors and
// quarantinedDatabase() give values fixed at construction and may be called
// from any thread.
class ClipboardStore {
public:
    // Opens (creating when missing) `dataDirectory` with mode 0700, its
    // `images/` subfolder (0700) and `history.db` (0600), and the table;
    // existing ones are made private first (DataDirectory).
    //
    // A `history.db` that is not a database or is damaged (SQLITE_NOTADB or
    // SQLITE_CORRUPT at opening, or a PRAGMA quick_check that is not "ok") is
    // moved aside with its journal, byte for byte (quarantineDatabase), and a
    // fresh database takes its place; quarantinedDatabase() then names the
    // kept file. Any other failure (a lock held elsewhere, no permission, a
    // full disk) throws StoreError naming the path and the reason; it never
    // deletes or rewrites a file it did not create.
    explicit ClipboardStore(const QString& dataDirectory);
    ~ClipboardStore();

    ClipboardStore(const ClipboardStore&) = delete;
    ClipboardStore& operator=(const ClipboardStore&) = delete;

    // The home directory as Qt reports it (so $HOME decides) joined with
    // ".stashbin".
    static QString defaultDataDirectory();

    QString dataDirectory() const;
    QString imagesDirectory() const;  // dataDirectory() + "/images"
    QString databasePath() const;     // dataDirectory() + "/history.db"

    // Adds a new entry (its `id` is ignored, a new one is assigned). Its
    // createdAt is moved to the newest row's time plus 1 ms when it is not
    // later than that, so the newest entry is always the last one saved, even
    // after the clock has stepped back. Drops a
    // text, link or files entry whose content is canonically equal (NFC) to the newest
    // row's content; never drops an image. After inserting, trims the
    // unpinned rows to the newest unpinnedLimit() and removes the image files
    // of trimmed entries that no remaining row names. Returns once committed. Takes the
    // item by value so that a huge text is not held twice: move it in.
    void save(ClipItem item);

    // How many unpinned entries save() keeps unless told otherwise.
    static constexpr std::int64_t kDefaultUnpinnedLimit = 500;

    std::int64_t unpinnedLimit() const;
    // From now on save() keeps the newest `limit` unpinned entries (at least
    // 1). A lower limit than before trims the history to it at once, in one
    // transaction, removing the image files no remaining row names (throws
    // StoreError as save() does; the new limit holds even then); a higher
    // one removes nothing.
    void setUnpinnedLimit(std::int64_t limit);

    // Content longer than this many UTF-16 code units is cut to it in lists.
    static constexpr qsizetype kPreviewLength = 16384;

    // From now on an access that meets a lock held elsewhere retries, with a
    // growing backoff, until it has waited `timeout` in all; 0 (the start)
    // fails at once.
    void setBusyTimeout(std::chrono::milliseconds timeout);

    // Texts, links and files (isImage = 0), newest first, `offset` rows skipped, at
    // most `limit` rows. Lists give previews (see kPreviewLength).
    std::vector<ClipItem> recent(std::int64_t offset, std::int64_t limit);
    // Every pinned entry of every kind, newest first.
    std::vector<ClipItem> pinned();
    // The 50 newest image entries, pinned or not.
    std::vector<ClipItem> images();

    // recent(0, recentLimit), pinned() and images() from one read, so that
    // they agree even when another process commits meanwhile.
    struct Lists {
        std::vector<ClipItem> recent;
        std::vector<ClipItem> pinned;
        std::vector<ClipItem> images;
    };
    Lists lists(std::int64_t recentLimit);

    // Texts, links and files (isImage = 0), newest first, the newest `offset`
    // skipped, whose preview (see kPreviewLength) and kind satisfy `matches`;
    // at most
    // `limit`. Only the leading kPreviewLength code units of each content are
    // read from the file (ContentPrefixReader), the other fields come from
    // memory, so a large entry costs no more than a short one. A row whose
    // createdAt is not a date is passed over. When `stop` is given it is
    // asked before each entry, and the search ends with what it has found
    // once it returns true.
    std::vector<ClipItem> findRecent(
        std::int64_t offset, std::int64_t limit,
        const std::function<bool(const QString& content, const QString& contentType)>& matches,
        const std::function<bool()>& stop = {});

    // Flips isPinned of the row with that id; nothing else changes, createdAt
    // keeps its stored text. An unknown id is not an error: nothing happens.
    void togglePin(std::int64_t id);
    // Deletes the row with that id; returns false when no row had it. The
    // image file of a deleted image entry is removed when no remaining row
    // names it and it is one of the image folder's own (ImageFolder).
    bool deleteItem(std::int64_t id);
    // Deletes every unpinned row; then sweeps the images directory
    // (ImageFolder::sweep): every file of the folder's own names that no
    // remaining row names goes, files of any other name stay. File removals
    // are best effort. Must not run while an image is being written or saved.
    void clearAll();

    // The whole entry with that id (content not cut), or nothing when no row
    // has it.
    std::optional<ClipItem> item(std::int64_t id);

    // Looks whether another connection has committed since the last access
    // (PRAGMA data_version) and builds the index again if so, or if it was
    // never built. Returns whether it was built: the lists may then differ.
    bool refresh();

    // The image path the newest image entry names, or nothing when there is
    // no image entry (or it names no file).
    std::optional<QString> newestImagePath();

    // Every image path that a row names, each once, in no particular order:
    // what the image folder's sweep must keep.
    std::vector<QString> imagePaths();

    // The images of the entries that save() trimmed, deleteItem() deleted and
    // clearAll() cleared since the last call, by the paths their rows named,
    // each image whose file no remaining row names once: the images that
    // are gone from the history (their files removed, or never the image
    // folder's own). Whatever was made from them (thumbnails) should go too.
    QStringList takeRemovedImages();

    // The path under which a damaged database was kept at opening, if one was.
    std::optional<QString> quarantinedDatabase() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace stashbin
