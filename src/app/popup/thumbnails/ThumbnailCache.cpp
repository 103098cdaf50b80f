#include "ThumbnailCache.h"

#include "RowThumbnail.h"

#include <QGuiApplication>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <mutex>

namespace stashbin {

namespace {

using Failure = ImageFileReader::Failure;
using Stamp = ImageFileReader::Stamp;

// What a failure costs in the cache: next to nothing, but not free, so that a
// history of broken files cannot grow it without bound.
constexpr int kFailureCost = 64;

QString keyFor(const QString& path, int pixels) {
    return QString::number(pixels) + QLatin1Char('|') + path;
}

}  // namespace

// What was learnt of a file when it was last read.
struct ThumbnailCache::Entry {
    QPixmap pixmap;  // null: failed
    Failure failure = Failure::none;
    Stamp stamp;
};

struct ThumbnailCache::Job {
    QString key;
    QString path;
    int pixels = 0;
    // Set for a revalidation: what the cache holds was made from this.
    std::optional<std::pair<Failure, Stamp>> known;
    bool forget = false;  // the file is gone: its thumbnails go (no key)
};

struct ThumbnailCache::Done {
    QString key;
    QString path;
    bool forgotten = false;
    bool unchanged = false;
    QImage image;  // null: failed
    Failure failure = Failure::none;
    Stamp stamp;
};

// Shared by the cache and its worker, which may outlive it.
struct ThumbnailCache::Shared {
    Shared(ImageFileReader reader, DesktopThumbnails diskValue, int sideValue, qreal radiusValue)
        : files(std::move(reader)),
          disk(std::move(diskValue)),
          side(sideValue),
          radius(radiusValue) {}

    const ImageFileReader files;
    const DesktopThumbnails disk;
    const int side;
    const qreal radius;

    std::mutex mutex;
    ThumbnailCache* owner = nullptr;  // null once the cache is gone
    std::deque<Job> queue;
    bool running = false;  // a worker is draining the queue
};

ThumbnailCache::ThumbnailCache(ImageFileReader files, int side, qreal radius,
                               DesktopThumbnails disk, QObject* parent)
    : QObject(parent),
      side_(std::max(1, side)),
      shared_(std::make_shared<Shared>(std::move(files), std::move(disk), side_, radius)),
      held_(kMaxCostBytes) {
    shared_->owner = this;
}

ThumbnailCache::~ThumbnailCache() {
    const std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
    shared_->queue.clear();
}

const ImageFileReader& ThumbnailCache::files() const {
    return shared_->files;
}

int ThumbnailCache::pixelsFor(qreal devicePixelRatio) const {
    return std::max(1, qRound(side_ * (devicePixelRatio > 0 ? devicePixelRatio : 1.0)));
}

ThumbnailCache::Lookup ThumbnailCache::thumbnail(const std::optional<QString>& path,
                                                 qreal devicePixelRatio) {
    if (!path || path->isEmpty()) {
        return {Status::failed, {}};
    }
    const int pixels = pixelsFor(devicePixelRatio);
    const QString key = keyFor(*path, pixels);
    if (const Entry* entry = held_.object(key)) {
        return entry->pixmap.isNull() ? Lookup{Status::failed, {}}
                                      : Lookup{Status::ready, entry->pixmap};
    }
    if (!inProgress_.contains(key)) {
        enqueue(Job{key, *path, pixels, std::nullopt}, true);
    } else {
        // Prefetched but not started: a row on screen wants it now.
        const std::lock_guard lock(shared_->mutex);
        auto& queue = shared_->queue;
        const auto queued = std::find_if(queue.begin(), queue.end(),
                                         [&](const Job& job) { return job.key == key; });
        if (queued != queue.end() && queued != queue.begin()) {
            Job job = std::move(*queued);
            queue.erase(queued);
            queue.push_front(std::move(job));
        }
    }
    return {Status::pending, {}};
}

void ThumbnailCache::prefetch(const QStringList& paths, qreal devicePixelRatio) {
    if (devicePixelRatio <= 0) {
        devicePixelRatio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    }
    const int pixels = pixelsFor(devicePixelRatio);
    for (const QString& path : paths) {
        const QString key = keyFor(path, pixels);
        if (path.isEmpty() || inProgress_.contains(key)) {
            continue;
        }
        Job job{key, path, pixels, std::nullopt};
        if (const Entry* entry = held_.object(key)) {
            job.known = std::pair{entry->failure, entry->stamp};
        }
        enqueue(std::move(job), false);
    }
}

void ThumbnailCache::forget(const QStringList& paths) {
    for (const QString& path : paths) {
        if (!path.isEmpty()) {
            // First: the picture in progress, if any, is finished (and
            // stored) before this runs.
            Job job;
            job.path = path;
            job.forget = true;
            enqueue(std::move(job), true);
        }
    }
}

void ThumbnailCache::enqueue(Job job, bool first) {
    if (!job.forget) {
        inProgress_.insert(job.key);
    }
    const std::lock_guard lock(shared_->mutex);
    if (first) {
        shared_->queue.push_front(std::move(job));
    } else {
        shared_->queue.push_back(std::move(job));
    }
    if (!shared_->running) {
        shared_->running = true;
        QThreadPool::globalInstance()->start([shared = shared_] { drain(shared); });
    }
}

namespace {

using DiskSize = DesktopThumbnails::Size;

std::int64_t secondsOf(const Stamp& stamp) {
    return stamp.modifiedNs >= 0 ? stamp.modifiedNs / 1'000'000'000
                                 : -((-stamp.modifiedNs + 999'999'999) / 1'000'000'000);
}

// The smallest disk size whose picture of an image of `size` covers a row of
// `pixels`; none for an image within that size (cheap to decode, and never
// stored larger than it is) or too long and thin for either.
std::optional<DiskSize> diskSizeFor(const QSize& size, int pixels) {
    for (const DiskSize candidate : {DiskSize::normal, DiskSize::large}) {
        const int box = int(candidate);
        if (size.width() <= box && size.height() <= box) {
            return std::nullopt;
        }
        const QSize fitted = size.scaled(box, box, Qt::KeepAspectRatio);
        if (std::min(fitted.width(), fitted.height()) >= pixels) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

void ThumbnailCache::make(const Shared& shared, const Job& job, Done& done) {
    const qreal radius = shared.radius * job.pixels / shared.side;
    const ImageFileReader::Result now = shared.files.stat(job.path);
    if (now.failure == Failure::missing) {
        shared.disk.forget(job.path);
    }
    if (now.ok()) {
        for (const DiskSize size : {DiskSize::normal, DiskSize::large}) {
            const QImage stored = shared.disk.find(job.path, secondsOf(now.stamp), size);
            if (std::min(stored.width(), stored.height()) >= job.pixels) {
                done.stamp = now.stamp;
                done.image = roundRowThumbnail(stored, job.pixels, radius);
                return;
            }
        }
    }
    const ImageFileReader::Result file = shared.files.read(job.path);
    done.failure = file.failure;
    done.stamp = file.stamp;
    if (!file.ok()) {
        return;
    }
    const QSize size = decodableImageSize(file.bytes);
    if (!size.isValid()) {
        return;
    }
    const std::optional<DiskSize> diskSize = diskSizeFor(size, job.pixels);
    if (!diskSize) {
        done.image = renderRowThumbnail(file.bytes, job.pixels, radius);
        return;
    }
    const int box = int(*diskSize);
    const QImage picture = decodeImageRegion(file.bytes, QRect(QPoint(0, 0), size),
                                             size.scaled(box, box, Qt::KeepAspectRatio));
    if (picture.isNull()) {
        return;
    }
    shared.disk.store(job.path, secondsOf(file.stamp), *diskSize, picture);
    done.image = roundRowThumbnail(picture, job.pixels, radius);
}

void ThumbnailCache::drain(const std::shared_ptr<Shared>& shared) {
    for (;;) {
        Job job;
        {
            const std::lock_guard lock(shared->mutex);
            if (!shared->owner || shared->queue.empty()) {
                shared->running = false;
                return;
            }
            job = std::move(shared->queue.front());
            shared->queue.pop_front();
        }

        Done done;
        done.key = job.key;
        done.path = job.path;
        try {
            const ImageFileReader::Result now =
                job.known ? shared->files.stat(job.path) : ImageFileReader::Result{};
            if (job.forget) {
                shared->disk.forget(job.path);
                done.forgotten = true;
            } else if (job.known && now.failure == job.known->first &&
                       (!now.ok() || now.stamp == job.known->second)) {
                done.unchanged = true;
            } else {
                make(*shared, job, done);
            }
        } catch (...) {
            // Out of memory in a codec: this file gets the placeholder.
            done.unchanged = false;
            done.image = QImage();
            done.failure = Failure::unreadable;
        }

        const std::lock_guard lock(shared->mutex);
        ThumbnailCache* owner = shared->owner;
        if (!owner) {
            shared->running = false;
            return;
        }
        // Delivered on the GUI thread, or dropped with the cache if it is
        // destroyed first (QObject removes its posted events).
        QMetaObject::invokeMethod(
            owner, [owner, done = std::move(done)]() mutable { owner->accept(std::move(done)); },
            Qt::QueuedConnection);
    }
}

void ThumbnailCache::accept(Done done) {
    if (done.forgotten) {
        // Every size held for the path; a request made since runs again and
        // finds the file gone.
        for (const QString& key : held_.keys()) {
            if (QStringView(key).sliced(key.indexOf(QLatin1Char('|')) + 1) == done.path) {
                held_.remove(key);
            }
        }
        return;
    }
    inProgress_.remove(done.key);
    if (done.unchanged) {
        return;
    }
    auto entry = std::make_unique<Entry>();
    entry->failure = done.failure;
    entry->stamp = done.stamp;
    qsizetype cost = kFailureCost;
    if (!done.image.isNull()) {
        cost = done.image.sizeInBytes();
        entry->pixmap = QPixmap::fromImage(std::move(done.image));
        entry->pixmap.setDevicePixelRatio(qreal(entry->pixmap.width()) / side_);
    }
    held_.insert(done.key, entry.release(), cost);
    emit ready(done.path);
}

}  // namespace stashbin
