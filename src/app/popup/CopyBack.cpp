#include "CopyBack.h"

#include "ImageLimits.h"
#include "PngFile.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeDatabase>

namespace stashbin {

void copyTextToPasteboard(Pasteboard& pasteboard, const QString& text) {
    pasteboard.clear();
    pasteboard.writeText(text);
}

std::optional<ImageCopy> prepareImageCopy(const ImageFileReader& files,
                                          const std::optional<QString>& imagePath) {
    ImageFileReader::Result file = files.read(imagePath);
    if (!file.ok()) {
        return std::nullopt;
    }
    // The header of the very bytes that will be published, so that no change
    // of the file between a check and a second read can slip through.
    QBuffer buffer;
    buffer.setData(file.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!checkedImageSize(reader).isValid()) {
        return std::nullopt;
    }
    const QByteArray format = reader.format();
    if (hasPngSignature(file.bytes) && !pngIsComplete(file.bytes)) {
        return std::nullopt;
    }
    QString mimeType = QMimeDatabase().mimeTypeForData(file.bytes).name();
    if (!mimeType.startsWith(QStringLiteral("image/"))) {
        mimeType = QStringLiteral("image/") + QString::fromLatin1(format);
    }
    return ImageCopy{std::move(file.bytes), mimeType};
}

void publishImageCopy(Pasteboard& pasteboard, const ImageCopy& image) {
    pasteboard.clear();
    pasteboard.writeImage(image.bytes, image.mimeType);
}

}  // namespace stashbin
