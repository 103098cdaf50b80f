#include "CopyBack.h"

#include "CopiedFiles.h"
#include "PngFile.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeDatabase>

namespace stashbin {

bool copyTextToPasteboard(Pasteboard& pasteboard, const QString& text) {
    pasteboard.clear();
    return pasteboard.writeText(text);
}

std::optional<QString> copyFilesToPasteboard(Pasteboard& pasteboard, const QString& content,
                                             bool forCommandLine) {
    const QStringList uris = fileUris(content);
    QString text = forCommandLine ? filePathWords(uris) : filePathLines(uris);
    pasteboard.clear();
    if (!pasteboard.writeFiles(uriListData(uris), gnomeCopiedFilesData(uris), text)) {
        return std::nullopt;
    }
    return text;
}

bool copyTextToPrimary(Pasteboard& pasteboard, const QString& text) {
    return pasteboard.writePrimaryText(text);
}

std::optional<ImageCopy> prepareImageCopy(const ImageFileReader& files,
                                          const std::optional<QString>& imagePath) {
    ImageFileReader::Result file = files.read(imagePath);
    if (!file.ok()) {
        return std::nullopt;
    }
    // Judged on the very bytes that will be published, so that no change of
    // the file between a check and a second read can slip through. Nothing
    // is decoded, so the pixel size does not matter.
    if (hasPngSignature(file.bytes)) {
        if (!isPassThroughPng(file.bytes)) {
            return std::nullopt;
        }
        return ImageCopy{std::move(file.bytes), kMimePng};
    }
    // Bytes the capture kept as they came, when it could not convert them.
    QBuffer buffer;
    buffer.setData(file.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead() || !reader.size().isValid() || reader.size().isEmpty()) {
        return std::nullopt;
    }
    const QByteArray format = reader.format();
    QString mimeType = QMimeDatabase().mimeTypeForData(file.bytes).name();
    if (!mimeType.startsWith(QStringLiteral("image/"))) {
        mimeType = QStringLiteral("image/") + QString::fromLatin1(format);
    }
    return ImageCopy{std::move(file.bytes), mimeType};
}

bool publishImageCopy(Pasteboard& pasteboard, const ImageCopy& image) {
    pasteboard.clear();
    return pasteboard.writeImage(image.bytes, image.mimeType);
}

}  // namespace stashbin
