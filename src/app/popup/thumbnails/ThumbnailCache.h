#pragma once

#include "DesktopThumbnails.h"
#include "ImageFileReader.h"

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace stashbin {

// The thumbnails of the image rows, made off the GUI thread and kept in
// memory across openings of the popup.
//
// thumbnail() answers at once from memory: the picture, "failed" (the row
// keeps its placeholder), or "pending" (the row paints its placeholder and is
// repainted when ready() comes). A pending request is served on a worker: the
// file is read through `files` (a regular file directly inside the images
// directory, see ImageFileReader), its header is checked before anything is
// decoded (see RowThumbnail.h), and the rounded picture is rendered there;
// only the finished picture comes back. At most one file is read and decoded
// at a time, so memory stays bounded by one image within the limits. Requests
// made by painting go before prefetched ones.
//
// Pictures outlive the process in the desktop's thumbnail cache (`disk`, see
// DesktopThumbnails): a file's thumbnail found there, current by its
// modification time and large enough for the row, is used without reading
// the image; one decoded is stored there, in the smallest size whose picture
// still covers the row (an image smaller than that size, or so long and thin
// that neither size covers the row, is decoded every time and not stored).
// A file found removed has its stored thumbnails removed too, and so do the
// files that forget() is told of.
//
// Failures are remembered like pictures, so a broken file is tried once, not
// at every paint. prefetch() also revalidates what is held: a file replaced,
// removed or newly readable since it was read is read again (a stat on the
// worker per path), which is how a removed file turns into the placeholder.
//
// Memory: pictures are held in a QCache bounded by kMaxCostBytes (the least
// recently used go first and are made again when next asked for).
//
// Keep one for as long as popups are shown (the host that creates them owns
// it). Destroying it never waits: queued work is dropped and the picture in
// progress, if any, is discarded when done. GUI thread only; the worker
// threads come from QThreadPool::globalInstance().
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxCostBytes = qsizetype{8} << 20;

    enum class Status { ready, pending, failed };
    struct Lookup {
        Status status = Status::failed;
        QPixmap pixmap;  // with its device pixel ratio set; null unless ready
    };

    // Pictures cover `side` x `side` device-independent pixels with corners
    // rounded to `radius`. The default `disk` keeps nothing on disk.
    ThumbnailCache(ImageFileReader files, int side, qreal radius,
                   DesktopThumbnails disk = DesktopThumbnails(QString()),
                   QObject* parent = nullptr);
    ~ThumbnailCache() override;

    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    // The picture of the file at `path` for a screen of `devicePixelRatio`,
    // or why there is none. An absent path fails at once. Never blocks.
    Lookup thumbnail(const std::optional<QString>& path, qreal devicePixelRatio);

    // Queues every path not yet held or in progress, and revalidates those
    // held; all behind requests from painting. The default ratio is the
    // highest of the screens (QGuiApplication::devicePixelRatio()). Call it
    // after start for the existing image rows and whenever new ones appear.
    void prefetch(const QStringList& paths, qreal devicePixelRatio = 0);

    // Forgets the pictures of files that are gone with their entries (see
    // HistoryService::imagesRemoved): their thumbnails in the desktop's
    // cache are removed on the worker, after any picture of them in
    // progress (so none is stored again afterwards), and then the pictures
    // held in memory. Never blocks.
    void forget(const QStringList& paths);

    const ImageFileReader& files() const;

signals:
    // A request for `path` has settled: thumbnail() now answers it from
    // memory, with a picture or with "failed". Emitted on the GUI thread, for
    // a revalidation only when the answer changed.
    void ready(const QString& path);

private:
    struct Job;
    struct Done;
    struct Shared;
    struct Entry;

    int pixelsFor(qreal devicePixelRatio) const;
    void enqueue(Job job, bool first);
    void accept(Done done);
    static void drain(const std::shared_ptr<Shared>& shared);
    // Reads or decodes the picture of `job` into `done` (on the worker).
    static void make(const Shared& shared, const Job& job, Done& done);

    const int side_;
    std::shared_ptr<Shared> shared_;
    QCache<QString, Entry> held_;
    QSet<QString> inProgress_;
};

}  // namespace stashbin
