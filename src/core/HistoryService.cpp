/*
 * Runs the history's reads and writes as jobs on one queue, so that callers do not wait for the
 * database or for image files. A job that changes the store ends in publish(), which reads the
 * three lists again, swaps in a new immutable snapshot under a mutex and queues the changed
 * signal. Callers then fetch that snapshot. The disk-full flag and the generation counter are used
 * inside jobs only and therefore have no lock.
 */
#include "HistoryService.h"

#include "ClipboardStore.h"
#include "SerialQueue.h"
#include "StoreError.h"

#include <QFile>
#include <QMetaObject>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace stashbin {
namespace {

constexpr std::int64_t kAllTabLimit = 20;

// Creates `path` (it must not exist) with mode 0600 and writes `bytes` to it.
// Returns 0, or the errno of the failure; a partly written file is removed.
int writeNewFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        // EIO stands in when errno is 0, because returning 0 would read as success.
        return errno != 0 ? errno : EIO;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Saved first, since close() and remove() may overwrite errno.
        const int error = errno != 0 ? errno : EIO;
        file.close();
        file.remove();
        return error;
    }
    return 0;
}

// The low byte of an extended result code is its primary code: 778 (SQLITE_IOERR_WRITE) masks to
// 10, SQLITE_IOERR, and so is not a full disk.
bool isFullDisk(int sqliteCode) {
    return (sqliteCode & 0xff) == SQLITE_FULL;
}

}  // namespace

// A length equal to the limit counts as not whole: by length alone, a text cut there looks the
// same as one that ends there.
bool HistorySnapshot::isWhole(const ClipItem& item) {
    return item.content.size() < ClipboardStore::kPreviewLength;
}

// snapshot_ starts as an empty object, so snapshot() has something to return before the first
// publish(). The lock wait is set before the first job is posted, so that it applies to that job
// too.
HistoryService::HistoryService(ClipboardStore& store, Clock clock, QObject* parent)
    : QObject(parent),
      store_(store),
      imagesDirectory_(store.imagesDirectory()),
      clock_(std::move(clock)),
      snapshot_(std::make_shared<const HistorySnapshot>()),
      queue_(std::make_unique<SerialQueue>()) {
    store_.setBusyTimeout(kLockWait);
    queue_->post([this] { publish(); });
}

// The queue goes first, while the mutex, the snapshot and the other members its jobs use still
// exist.
HistoryService::~HistoryService() {
    queue_.reset();  // finishes what was asked for, then joins
}

// The caller shares ownership: a later publish() replaces the pointer and leaves the lists already
// handed out unchanged.
std::shared_ptr<const HistorySnapshot> HistoryService::snapshot() const {
    const std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

void HistoryService::saveText(ClipItem item) {
    queue_->post([this, item = std::move(item)]() mutable {
        // A missing time is filled in when the job runs, not when saveText() was called.
        if (!item.createdAt.isValid()) {
            item.createdAt = clock_();
        }
        try {
            store_.save(std::move(item));  // the text is let go before publish()
            diskFull_ = false;
        } catch (const StoreError& e) {
            reportSaveFailure("text", e.code(), e.what());
            return;
        }
        publish();
    });
}

// The file is written before the row, so a stored row never names a file still to be written; if
// the row fails, the file is removed again. Both steps sit in one job because clearAll() sweeps
// image files that no row names, and between two jobs it could take this one.
void HistoryService::saveImage(QByteArray fileBytes, std::optional<QString> sourceApp) {
    queue_->post([this, bytes = std::move(fileBytes), sourceApp = std::move(sourceApp)] {
        const QString path = imagesDirectory_ + QLatin1Char('/') +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                             QStringLiteral(".png");
        if (const int error = writeNewFile(path, bytes); error != 0) {
            // The errno is mapped to an SQLite code so that a full disk is recognised alike,
            // whether the file or the row hit it.
            reportSaveFailure("image", error == ENOSPC ? SQLITE_FULL : SQLITE_IOERR,
                              std::strerror(error));
            return;
        }
        ClipItem item;
        item.content = kImageLabel;
        item.contentType = kContentTypeImage;
        item.sourceApp = sourceApp;
        item.isImage = true;
        item.imagePath = path;
        item.createdAt = clock_();  // after the file is written
        try {
            store_.save(std::move(item));
            diskFull_ = false;
        } catch (const StoreError& e) {
            QFile::remove(path);
            reportSaveFailure("image", e.code(), e.what());
            return;
        }
        publish();
    });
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
        // An unchanged store is published again only if the last snapshot was unavailable, which
        // lets the lists come back once reading works.
        if (rebuilt || !snapshot()->available) {
            publish();
        }
    });
}

// `done` runs later in the thread of `context`, through its event loop, and gets an empty optional
// when the read throws.
void HistoryService::fetchItem(std::int64_t id, QObject* context,
                               std::function<void(std::optional<ClipItem>)> done) {
    queue_->post([this, id, target = QPointer<QObject>(context), done = std::move(done)] {
        std::optional<ClipItem> item;
        try {
            item = store_.item(id);
        } catch (const StoreError& e) {
            std::fprintf(stderr, "stashbin: %s\n", e.what());
        }
        if (target != nullptr) {
            QMetaObject::invokeMethod(
                target, [done, item = std::move(item)] { done(item); }, Qt::QueuedConnection);
        }
    });
}

void HistoryService::waitForIdle() {
    queue_->waitForIdle();
}

// The lists are read before the mutex is taken, so readers wait only for the pointer swap. If one
// read fails, all three lists are emptied rather than shown as a partial mix. The generation goes
// up either way.
void HistoryService::publish() {
    auto next = std::make_shared<HistorySnapshot>();
    next->loaded = true;
    try {
        next->all = store_.recent(0, kAllTabLimit);
        next->pinned = store_.pinned();
        next->images = store_.images();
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
    QMetaObject::invokeMethod(this, &HistoryService::changed, Qt::QueuedConnection);
}

// A full disk is reported once per episode, which lasts until a save succeeds: three failed copies
// in a row give one message, and a failure after the next successful save gives another. Other
// failures are printed each time and do not end the episode.
void HistoryService::reportSaveFailure(const char* what, int code, const char* reason) {
    if (isFullDisk(code)) {
        if (diskFull_) {
            return;  // reported when the episode began
        }
        diskFull_ = true;
        std::fprintf(stderr,
                     "stashbin: the disk is full: copies are not added to the history until "
                     "space is freed (%s)\n",
                     reason);
        const QString message =
            QStringLiteral("The disk is full: new copies are not kept until space is freed.");
        QMetaObject::invokeMethod(
            this, [this, message] { emit problemReported(message); }, Qt::QueuedConnection);
        return;
    }
    std::fprintf(stderr, "stashbin: a copied %s was not added to the history: %s\n", what, reason);
}

}  // namespace stashbin
