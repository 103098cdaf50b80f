#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

namespace stashbin {

// The pictures of image rows, made from a file's encoded bytes.
//
// Threads: any; needs no QGuiApplication (QImage and QPainter on a QImage
// only). Decoding costs up to a few hundred milliseconds for a large image:
// never call these on the GUI thread (ThumbnailCache calls them on a worker).

// The size `encoded` announces when decodeImageRegion() can decode it; an
// invalid size otherwise. Reads the header only.
QSize decodableImageSize(const QByteArray& encoded);

// `region` of the image `encoded` (in its pixels) brought down to `size` (at
// most the region's own size). A null image when the bytes are not an image
// Qt can read or the image is beyond the limits below.
//
// A PNG is decoded row by row into the reduced picture (see ReducedPng.h), so
// a PNG beyond kMaxImageSide in height (a full-page screenshot) is read too,
// within the same memory. Anything else, an interlaced PNG included, is read
// only when its header names a size within the limits of ImageLimits.h,
// refused before a pixel is decoded otherwise; JPEG is decoded at a reduced
// scale, other formats in full and brought down by a fast pass before the
// smooth one.
QImage decodeImageRegion(const QByteArray& encoded, const QRect& region, QSize size);

// `picture` scaled to cover a square of `pixels` device pixels (aspect kept,
// centre cropped, a small picture scaled up), with corners rounded to
// `radius` device pixels and anti-aliased, in Format_ARGB32_Premultiplied.
// Null for a null picture or no pixels.
QImage roundRowThumbnail(const QImage& picture, int pixels, qreal radius);

// The centre square of the image `encoded`, decoded at about twice `pixels`
// and rounded by roundRowThumbnail(). Null when decodeImageRegion() refuses
// the bytes.
QImage renderRowThumbnail(const QByteArray& encoded, int pixels, qreal radius);

}  // namespace stashbin
