#pragma once

#include "ClipItem.h"

#include <QString>

#include <cstdint>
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
// transaction. A lock held by another process fails at once with SQLITE_BUSY
// (no busy timeout).
//
// Threads: one connection, serialised by the store; each call is one
// synchronous access. In this application every caller is the main thread.
// Operations must not be called re-entrantly from inside another one.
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

    // The process's one store, on defaultDataDirectory(), created at the first
    // call (thread-safe). Throws StoreError when it cannot be created; a later
    // call tries again.
    static ClipboardStore& shared();

    // The home directory as Qt reports it (so $HOME decides) joined with
    // ".stashbin".
    static QString defaultDataDirectory();

    QString dataDirectory() const;
    QString imagesDirectory() const;  // dataDirectory() + "/images"
    QString databasePath() const;     // dataDirectory() + "/history.db"

    // Adds a new entry (its `id` is ignored, a new one is assigned). Drops a
    // text or link whose content is canonically equal (NFC) to the newest
    // row's content; never drops an image. After inserting, trims the
    // unpinned rows to the newest 500 and removes the image files of trimmed
    // entries that no remaining row names. Returns once committed.
    void save(const ClipItem& item);

    // Texts and links (isImage = 0), newest first, `offset` rows skipped, at
    // most `limit` rows.
    std::vector<ClipItem> recent(std::int64_t offset, std::int64_t limit);
    // Every pinned entry of every kind, newest first.
    std::vector<ClipItem> pinned();
    // The 50 newest image entries, pinned or not.
    std::vector<ClipItem> images();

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

    // A number that changes whenever the history may have changed since it
    // was last read, by this connection or another process. Cheap (no table
    // scan); views use it to skip re-reading an unchanged history.
    std::uint64_t changeStamp();

    // Every image path that a row names, each once, in no particular order:
    // what the image folder's sweep must keep.
    std::vector<QString> imagePaths();

    // The path under which a damaged database was kept at opening, if one was.
    std::optional<QString> quarantinedDatabase() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace stashbin
