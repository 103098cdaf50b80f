#pragma once

#include "ClipItem.h"
#include "Clock.h"
#include "FullDiskEpisode.h"
#include "HistorySnapshot.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace stashbin {

class ClipboardStore;
class SerialQueue;

// The history as the rest of the application uses it: the store, run on a
// thread of its own, and the latest snapshot of what it holds.
//
// Every call returns at once; the work runs on the store's thread in the
// order it was asked for, so the GUI never waits on the disk or on a lock.
// When the history may look different afterwards, snapshot() moves to a new
// value and changed() is emitted (on this object's thread). That signal is
// the one source of truth for "the history changed": it also follows commits
// by other processes, which the service looks for when asked to refresh().
//
// Saves wait up to 10 s for a lock held by another process (retrying with a
// backoff) before the copy is dropped with one line on stderr. A full disk is
// reported once per episode (stderr and problemReported()), not once per copy.
//
// Threads: create, call and destroy on one thread (the GUI's), except
// snapshot() and the save calls, which any thread may use. The destructor
// lets the work already asked for finish (a save in progress commits), then
// stops the store's thread.
class HistoryService : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kLockWait{10};

    // Uses `store`, which must outlive the service and is from now on used on
    // the service's thread only; reads the history in the background at once.
    HistoryService(ClipboardStore& store, Clock clock, QObject* parent = nullptr);
    ~HistoryService() override;

    HistoryService(const HistoryService&) = delete;
    HistoryService& operator=(const HistoryService&) = delete;

    QString imagesDirectory() const { return imagesDirectory_; }

    // The latest snapshot; never null. Cheap: copies one shared pointer.
    std::shared_ptr<const HistorySnapshot> snapshot() const;

    // Adds a text, link or files entry, stamped now if it carries no time.
    void saveText(ClipItem item);
    // Writes `fileBytes` as a new image file, then adds its entry, stamped
    // after the file is written. A file that cannot be written completely is
    // removed and no entry is added. Bytes equal to the file of the newest
    // image entry (an image picked from the history comes back this way) are
    // neither written nor added.
    void saveImage(QByteArray fileBytes, std::optional<QString> sourceApp);

    // From now on the history keeps the newest `size` unpinned entries
    // (ClipboardStore::setUnpinnedLimit): a smaller size than before trims
    // at once, a larger one removes nothing. A failed trim is told in one
    // line on stderr; the next save trims again.
    void setHistorySize(std::int64_t size);

    void togglePin(std::int64_t id);
    void deleteItem(std::int64_t id);
    void clearAll();
    // Looks for commits by other processes; changed() follows if there were.
    void refresh();

    // Reads the whole entry `id` and calls `done` with it on the service's
    // own thread (the one that created it), with nullopt when there is no
    // such entry or the read failed. `done` must not capture anything that
    // may be gone by then.
    void fetchItem(std::int64_t id, std::function<void(std::optional<ClipItem>)> done);

    // The most entries searchOlder() gives.
    static constexpr std::int64_t kOlderMatchLimit = 200;

    // The texts and links beyond those the All tab lists (its 20 newest)
    // whose preview matches `search` (matchesSearch), newest first, at most
    // kOlderMatchLimit; read on the store's thread (ClipboardStore::
    // findRecent), so the cost of the whole history never reaches the GUI.
    // `done` runs on the service's thread, with nothing when the read failed
    // (one line on stderr).
    //
    // Only the latest request counts: a request that a newer one (or its
    // cancelSearch()) follows is skipped when it has not begun, stops when it
    // is running, and its answer is dropped if it has one; `done` runs only
    // for a request that is still the latest when its answer arrives. `done`
    // must not capture anything that may be gone by then. Returns the
    // request's number.
    std::uint64_t searchOlder(QString search, std::function<void(std::vector<ClipItem>)> done);
    // Makes request `request` stale when it is still the latest (see
    // searchOlder()); a later request of anyone else's is left alone.
    void cancelSearch(std::uint64_t request);

    // Blocks until everything asked for so far has run and its snapshot is
    // published (changed() is then queued). For tests and benchmarks.
    void waitForIdle();

signals:
    void changed();
    // Image entries are gone from the history (deleted, cleared, or trimmed
    // by a save), named by the paths their rows held: their files are
    // removed (or were never the image folder's own), so whatever was made
    // from them, thumbnails above all, should go as well. The one report of
    // it (ClipboardStore::takeRemovedImages()); follows the changed() that
    // shows the entries gone.
    void imagesRemoved(const QStringList& paths);
    // Something the user should be told of once, one sentence: a full disk,
    // or a damaged history that the store moved aside at opening (reported
    // once, soon after construction, and on stderr).
    void problemReported(const QString& message);

private:
    // Runs on the store's thread.
    void publish();
    void reportSaveFailure(const char* what, int code, const char* reason);
    bool equalsNewestImage(const QByteArray& bytes);
    // One line on stderr, and problemReported(message) on the service's
    // thread; emitProblem() only the latter.
    void reportProblem(const QString& message);
    void emitProblem(const QString& message);
    template <class Work>
    void edit(Work&& work);

    ClipboardStore& store_;
    const QString imagesDirectory_;
    Clock clock_;

    mutable std::mutex snapshotMutex_;
    std::shared_ptr<const HistorySnapshot> snapshot_;

    // The number of the latest searchOlder() request: written on the
    // service's thread, read by the store's to skip stale ones.
    std::atomic<std::uint64_t> latestSearch_{0};

    // Only on the store's thread.
    std::uint64_t nextGeneration_ = 1;
    FullDiskEpisode fullDisk_;

    std::unique_ptr<SerialQueue> queue_;  // last: stopped first
};

}  // namespace stashbin
