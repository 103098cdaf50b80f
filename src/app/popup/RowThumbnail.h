#pragma once

#include <QByteArray>
#include <QImage>

namespace stashbin {

// The picture of an image row, made from the file's encoded bytes: the image
// scaled to cover a square of `pixels` device pixels (aspect kept, centre
// cropped, a small image scaled up), with corners rounded to `radius` device
// pixels and anti-aliased, in Format_ARGB32_Premultiplied.
//
// A null image when the bytes are not an image Qt can read, or their header
// announces an image beyond the limits of ImageLimits.h: such an image is
// refused before a pixel is decoded. JPEG is decoded at a few times the target
// size; other formats are decoded in full (within those limits) and brought
// down by a fast pass before the smooth one.
//
// Threads: any; needs no QGuiApplication (QImage and QPainter on a QImage
// only). Costs up to a few hundred milliseconds for a large image: never call
// it on the GUI thread (ThumbnailCache calls it on a worker).
QImage renderRowThumbnail(const QByteArray& encoded, int pixels, qreal radius);

}  // namespace stashbin
