#include "HistoryService.h"

#include "ClipboardStore.h"
#include "ImageFolder.h"
#include "SearchMatch.h"
#include "SerialQueue.h"
#include "StoreError.h"

#include <QMetaObject>

#include <sqlite3.h>

#include <cstdio>
#include <utility>

namespace stashbin {
namespace {

// Used by both publish() and searchOlder(): the search skips as many recent entries as the lists
// show. If the two differed, entries would be missing from both or appear twice.
constexpr std::int64_t kAllTabLimit = 20;

}  // namespace

// A preview of exactly kPreviewLength characters may have been cut there, so it does not count as
// whole; only a shorter one proves that nothing was dropped.
bool HistorySnapshot::isWhole(const ClipItem& item) {
    return item.content.size() < ClipboardStore::kPreviewLength;
}

HistoryService::HistoryService(ClipboardStore& store, Clock clock, QObject* parent)
    : QObject(parent),
      store_(store),
      imagesDirectory_(store.imagesDirectory()),
      clock_(std::move(clock)),
      snapshot_(std::make_shared<const HistorySnapshot>()),
      queue_(std::make_unique<SerialQueue>()) {
    // queue_ is the last member, so everything this job touches is already constructed when it
    // runs.
    queue_->post([this] {
        if (const auto kept = store_.quarantinedDatabase()) {
            reportProblem(QStringLiteral("The history was damaged. It is kept as %1 and a new "
                                         "history has begun.")
                              .arg(*kept));
        }
        store_.setBusyTimeout(kLockWait);
        // Files an earlier run left behind (killed while writing, or between
        // writing and saving); nothing is being saved yet, and saves run
        // after this on the same thread.
        try {
            // The paths are read before the sweep begins: if that read throws, no file is removed
            // on the strength of an incomplete list.
            ImageFolder(imagesDirectory_).sweep(store_.imagePaths());
        } catch (const StoreError& e) {
            std::fprintf(stderr, "stashbin: image files were not tidied up: %s\n", e.what());
        }
        publish();
    });
}

// Replies that the last jobs queue are discarded with this object, so a pending `done` may never
// be called.
HistoryService::~HistoryService() {
    queue_.reset();  // finishes what was asked for, then joins
}

std::shared_ptr<const HistorySnapshot> HistoryService::snapshot() const {
    const std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

void HistoryService::saveText(ClipItem item) {
    queue_->post([this, item = std::move(item)]() mutable {
        if (!item.createdAt.isValid()) {
            item.createdAt = clock_();
        }
        try {
            store_.save(std::move(item));  // the text is let go before publish()
            fullDisk_.saved();
        } catch (const StoreError& e) {
            reportSaveFailure("text", e.code(), e.what());
            return;
        }
        publish();
    });
}

void HistoryService::saveImage(QByteArray fileBytes, std::optional<QString> sourceApp) {
    queue_->post([this, bytes = std::move(fileBytes), sourceApp = std::move(sourceApp)] {
        // Picking an image in the popup puts it on the clipboard again: the
        // same picture as the newest image entry is not stored twice.
        if (equalsNewestImage(bytes)) {
            return;
        }
        // The whole file is on disk under its final name before its row is
        // committed; a file that cannot be written completely gives no row.
        const ImageFolder folder(imagesDirectory_);
        const ImageFolder::Written file = folder.writeNew(bytes);
        if (!file.ok()) {
            // File errors are mapped to SQLite codes so that a disk filled by the image file and
            // one filled by the database count as the same full-disk episode.
            reportSaveFailure("image", file.diskFull() ? SQLITE_FULL : SQLITE_IOERR,
                              file.message(imagesDirectory_).toLocal8Bit().constData());
            return;
        }
        // Refers into `file`, not `item`, so it is still valid in the catch block after `item` has
        // been moved from.
        const QString& path = file.path;
        ClipItem item;
        item.content = kImageLabel;
        item.contentType = kContentTypeImage;
        item.sourceApp = sourceApp;
        item.isImage = true;
        item.imagePath = path;
        item.createdAt = clock_();  // after the file is written
        try {
            store_.save(std::move(item));
            fullDisk_.saved();
        } catch (const StoreError& e) {
            // Without a row nothing refers to the file; it would otherwise lie there until the
            // sweep at the next start.
            folder.removeOwned(path);
            reportSaveFailure("image", e.code(), e.what());
            return;
        }
        publish();
    });
}

// Compares with the newest image entry only, so a picture that matches an older one is stored
// again.
bool HistoryService::equalsNewestImage(const QByteArray& bytes) {
    std::optional<QString> newest;
    try {
        newest = store_.newestImagePath();
    } catch (const StoreError&) {
        return false;  // the save that follows reports what is wrong
    }
    return newest && ImageFolder(imagesDirectory_).holds(*newest, bytes);
}

template <class Work>
void HistoryService::edit(Work&& work) {
    queue_->post([this, work = std::forward<Work>(work)] {
        try {
            work(store_);
        } catch (const StoreError& e) {
            std::fprintf(stderr, "stashbin: %s\n", e.what());
        }
        // Also after a failure: the lists then show what is really there.
        publish();
    });
}

void HistoryService::setHistorySize(std::int64_t size) {
    edit([size](ClipboardStore& store) { store.setUnpinnedLimit(size); });
}

void HistoryService::togglePin(std::int64_t id) {
    edit([id](ClipboardStore& store) { store.togglePin(id); });
}

void HistoryService::deleteItem(std::int64_t id) {
    edit([id](ClipboardStore& store) { store.deleteItem(id); });
}

void HistoryService::clearAll() {
    edit([](ClipboardStore& store) { store.clearAll(); });
}

void HistoryService::refresh() {
    queue_->post([this] {
        bool rebuilt = false;
        try {
            rebuilt = store_.refresh();
        } catch (const StoreError&) {
            rebuilt = true;  // the snapshot shows it as unavailable
        }
        // An unavailable snapshot is rebuilt on every refresh, even without a foreign commit, so
        // the lists come back once the store can be read again.
        if (rebuilt || !snapshot()->available) {
            publish();
        }
    });
}

void HistoryService::fetchItem(std::int64_t id, std::function<void(std::optional<ClipItem>)> done) {
    queue_->post([this, id, done = std::move(done)] {
        std::optional<ClipItem> item;
        try {
            item = store_.item(id);
        } catch (const StoreError& e) {
            std::fprintf(stderr, "stashbin: %s\n", e.what());
        }
        // Posted to this service, which outlives its queue: the reply never
        // reaches a destroyed object.
        QMetaObject::invokeMethod(
            this, [done, item = std::move(item)] { done(item); }, Qt::QueuedConnection);
    });
}

std::uint64_t HistoryService::searchOlder(QString search,
                                          std::function<void(std::vector<ClipItem>)> done) {
    const std::uint64_t request = ++latestSearch_;
    queue_->post([this, request, search = std::move(search), done = std::move(done)] {
        const auto stale = [this, request] { return latestSearch_.load() != request; };
        if (stale()) {
            return;  // a newer request follows and answers
        }
        std::vector<ClipItem> found;
        try {
            found = store_.findRecent(
                kAllTabLimit, kOlderMatchLimit,
                [&search](const QString& content, const QString& contentType) {
                    return matchesSearch(content, contentType, search);
                },
                stale);
        } catch (const StoreError& e) {
            std::fprintf(stderr, "stashbin: %s\n", e.what());
        }
        if (stale()) {
            return;
        }
        QMetaObject::invokeMethod(
            this,
            [this, request, done, found = std::move(found)]() mutable {
                if (latestSearch_.load() == request) {
                    done(std::move(found));
                }
            },
            Qt::QueuedConnection);
    });
    return request;
}

// Example: if 7 is still the latest, the counter becomes 8, request 7 turns stale and the next
// search gets 9. If the counter has already moved past 7, the exchange fails and changes nothing.
void HistoryService::cancelSearch(std::uint64_t request) {
    // A number no request is given: the next one is request + 2.
    latestSearch_.compare_exchange_strong(request, request + 1);
}

void HistoryService::waitForIdle() {
    queue_->waitForIdle();
}

void HistoryService::publish() {
    auto next = std::make_shared<HistorySnapshot>();
    next->loaded = true;
    try {
        ClipboardStore::Lists lists = store_.lists(kAllTabLimit);
        next->all = std::move(lists.recent);
        next->pinned = std::move(lists.pinned);
        next->images = std::move(lists.images);
    } catch (const StoreError& e) {
        std::fprintf(stderr, "stashbin: %s\n", e.what());
        next->all.clear();
        next->pinned.clear();
        next->images.clear();
        next->available = false;
    }
    next->generation = nextGeneration_++;
    {
        const std::lock_guard lock(snapshotMutex_);
        snapshot_ = std::move(next);
    }
    // Queued after the swap, so a slot that calls snapshot() gets this value or a newer one.
    QMetaObject::invokeMethod(this, &HistoryService::changed, Qt::QueuedConnection);
    // Posted after changed() to the same object, and Qt delivers such calls in order, so listeners
    // see the entries gone before they drop what was made from them.
    if (QStringList gone = store_.takeRemovedImages(); !gone.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, gone = std::move(gone)] { emit imagesRemoved(gone); },
            Qt::QueuedConnection);
    }
}

void HistoryService::reportProblem(const QString& message) {
    std::fprintf(stderr, "stashbin: %s\n", qPrintable(message));
    emitProblem(message);
}

void HistoryService::emitProblem(const QString& message) {
    QMetaObject::invokeMethod(
        this, [this, message] { emit problemReported(message); }, Qt::QueuedConnection);
}

// Only the first full-disk failure is told; later ones stay silent until a successful save calls
// fullDisk_.saved(). Any other error gets its line on stderr each time, but no problemReported().
void HistoryService::reportSaveFailure(const char* what, int code, const char* reason) {
    if (FullDiskEpisode::isFullSqlite(code)) {
        if (!fullDisk_.failed()) {
            return;  // reported when the episode began
        }
        std::fprintf(stderr,
                     "stashbin: the disk is full: copies are not added to the history until "
                     "space is freed (%s)\n",
                     reason);
        emitProblem(
            QStringLiteral("The disk is full: new copies are not kept until space is freed."));
        return;
    }
    std::fprintf(stderr, "stashbin: a copied %s was not added to the history: %s\n", what, reason);
}

}  // namespace stashbin
