#pragma once

#include <QPixmap>
#include <QString>

#include <optional>

namespace stashbin {

// The picture of an image row: the file at `path` scaled to cover a square of
// `side` device-independent pixels (aspect kept, centre cropped, a small image
// scaled up) with corners rounded to `radius` and anti-aliased, rendered for
// `devicePixelRatio`. A null pixmap when the path is absent or the file is
// missing or not a decodable image: the row then shows its placeholder.
//
// Results are kept in QPixmapCache under the file's path, size and
// modification time, so a file is decoded once however often rows are built,
// and a removed or replaced file is noticed at the next call (one stat per
// call). Failures are remembered the same way.
//
// Threads: GUI thread only.
QPixmap rowThumbnail(const std::optional<QString>& path, int side, qreal radius,
                     qreal devicePixelRatio);

}  // namespace stashbin
