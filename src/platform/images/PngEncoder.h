#pragma once

#include <QByteArray>

namespace stashbin {

// Turns clipboard image data (TIFF, PNG or any format Qt's image plugins
// read) into the contents of a PNG file.
class PngEncoder {
public:
    // A whole PNG (isPassThroughPng(), the rule the copy-back applies too)
    // comes back unchanged, whatever its pixel size: the same image, without a
    // costly decode and re-encode. Anything else, a damaged PNG included, is decoded with QImage,
    // only when its header names a size within the limits of ImageLimits.h (so a small file
    // claiming a gigantic size is refused, not allocated), and encoded as PNG. Returns empty when
    // the data is refused or cannot be decoded or encoded; the caller then
    // keeps the bytes as they came.
    //
    // Threads: any; needs no QGuiApplication.
    static QByteArray toPng(const QByteArray& imageData);
};

}  // namespace stashbin
