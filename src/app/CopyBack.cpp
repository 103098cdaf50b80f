#include "CopyBack.h"

#include "ImageLimits.h"

#include <QBuffer>
#include <QImageReader>
#include <QMimeDatabase>

namespace stashbin {

namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

// Whether PNG data holds its chunks up to IEND. Walks the chunk lengths only
// (no inflating, no CRC): what it catches is a file cut short, the damage a
// crash or a full disk leaves.
bool pngIsComplete(const QByteArray& bytes) {
    constexpr qsizetype kSignatureSize = sizeof kPngSignature - 1;
    constexpr qsizetype kChunkOverhead = 12;  // length, type, CRC
    qsizetype at = kSignatureSize;
    while (at + kChunkOverhead <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + at);
        const quint32 length =
            (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
        if (length > 0x7fffffffU || qsizetype(length) > bytes.size() - at - kChunkOverhead) {
            return false;
        }
        if (QByteArrayView(bytes.constData() + at + 4, 4) == "IEND") {
            return true;
        }
        at += kChunkOverhead + qsizetype(length);
    }
    return false;
}

}  // namespace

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
    if (file.bytes.startsWith(QByteArrayView(kPngSignature, sizeof kPngSignature - 1)) &&
        !pngIsComplete(file.bytes)) {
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
