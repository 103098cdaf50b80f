#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

namespace stashbin {

// Decodes a PNG row by row straight into a reduced picture, never holding the
// image at full size: memory is one row of the image and the result, however
// tall the image (a full-page screenshot of 1200x17000 costs a few kilobytes
// on top of the thumbnail).
//
// Handled: every bit depth and colour type, transparency, non-interlaced
// images whose width is at most kMaxImageSide and whose pixel count is at
// most what kMaxDecodedImageBytes allows at 4 bytes a pixel (the limits of
// ImageLimits.h, so the time spent inflating stays bounded like a full
// decode's). Refused: anything else (not a PNG, interlaced images, whose
// passes need the whole image, damaged or cut-short data).
//
// Threads: any; stateless. libpng only; no QGuiApplication needed.

// The size in `encoded`'s header when decodeReducedPng() can decode it; an
// invalid size otherwise. Reads the header only.
QSize reducedPngSize(const QByteArray& encoded);

// `region` of the image (in its pixels, clipped to it) averaged down to `size`
// (a box filter over premultiplied colour), in
// Format_RGBA8888_Premultiplied. `size` larger than the region is clamped to
// it. A null image when refused (see above) or when the region is empty.
QImage decodeReducedPng(const QByteArray& encoded, const QRect& region, QSize size);

}  // namespace stashbin
