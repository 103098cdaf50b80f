#pragma once

#include <QImage>
#include <QString>

#include <cstdint>

namespace stashbin {

// The desktop's thumbnail cache, as the freedesktop.org convention lays it
// out under `root` ($XDG_CACHE_HOME/thumbnails): a picture made once is kept
// across runs of Stashbin (and one made by another program for the same file
// is used too) instead of being decoded again at every start.
//
// The thumbnail of the file with URI u is `normal/` (fits 128x128) or
// `large/` (fits 256x256) followed by md5(u) in hex and ".png": a PNG with the
// text chunks Thumb::URI (u) and Thumb::MTime (the file's modification time in
// whole seconds). One whose URI or MTime does not match the file is stale and
// ignored (and replaced when a new one is stored).
//
// Privacy: the history's image files are private (0600 in a 0700 folder).
// Their thumbnails are written 0600 in folders created 0700, inside the
// user's own cache, which is per user and 0700 by the same convention: no
// other user can read them. They go with the entry they show (forget(),
// called through ThumbnailCache::forget() when the history removes it), or
// with the desktop's cache cleaning.
//
// Writing is atomic (a temporary file renamed into place); a failure to write
// (no cache folder, a full disk, a read-only home) is silent and harmless: the
// picture is just made again next time. Reading never trusts the file beyond
// its size: a thumbnail larger than the size's box is ignored.
//
// Copyable value; does disk I/O and PNG coding: call it on a worker thread,
// never on the GUI thread. Any thread, also concurrently.
class DesktopThumbnails {
public:
    enum class Size { normal = 128, large = 256 };

    // An empty root turns every call into a no-op (nothing found, nothing
    // stored).
    explicit DesktopThumbnails(QString root);

    // $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails.
    static QString defaultRoot();

    // The thumbnail of the file at absolute `path` last modified at
    // `modifiedSeconds`, of the given size; null when there is none or it is
    // stale or unreadable.
    QImage find(const QString& path, std::int64_t modifiedSeconds, Size size) const;

    // Stores `picture` (the whole image, already brought down to fit the
    // size's box) as the thumbnail of the file at `path`.
    void store(const QString& path, std::int64_t modifiedSeconds, Size size,
               const QImage& picture) const;

    // Removes the thumbnails of every size of the file at `path`, once it is
    // gone.
    void forget(const QString& path) const;

    // Where the thumbnail of `path` of `size` lives (absent or not).
    QString fileFor(const QString& path, Size size) const;

private:
    QString root_;
};

}  // namespace stashbin
