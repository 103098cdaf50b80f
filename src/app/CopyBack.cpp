#include "CopyBack.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>

namespace stashbin {

void copyTextToPasteboard(Pasteboard& pasteboard, const QString& text) {
    pasteboard.clear();
    pasteboard.writeText(text);
}

bool copyImageToPasteboard(Pasteboard& pasteboard, const std::optional<QString>& imagePath) {
    if (!imagePath || imagePath->isEmpty()) {
        return false;
    }
    QFile file(*imagePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Decoding the very bytes that will be published proves they are an image
    // (a truncated or foreign file fails here) without a second read racing a
    // change of the file.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    QImage decoded;
    if (format.isEmpty() || !reader.read(&decoded) || decoded.isNull()) {
        return false;
    }
    QString mimeType = QMimeDatabase().mimeTypeForData(bytes).name();
    if (!mimeType.startsWith(QStringLiteral("image/"))) {
        mimeType = QStringLiteral("image/") + QString::fromLatin1(format);
    }
    pasteboard.clear();
    pasteboard.writeImage(bytes, mimeType);
    return true;
}

}  // namespace stashbin
