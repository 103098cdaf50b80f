#include "DesktopThumbnails.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace stashbin {

namespace {

const QString kUriKey = QStringLiteral("Thumb::URI");
const QString kMTimeKey = QStringLiteral("Thumb::MTime");

QString uriOf(const QString& path) {
    return QString::fromLatin1(QUrl::fromLocalFile(path).toEncoded());
}

QString folderName(DesktopThumbnails::Size size) {
    return size == DesktopThumbnails::Size::normal ? QStringLiteral("normal")
                                                   : QStringLiteral("large");
}

// Makes `path` a folder of mode 0700 unless it exists.
bool ensureFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    return ::mkdir(name.constData(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

DesktopThumbnails::DesktopThumbnails(QString root) : root_(std::move(root)) {}

QString DesktopThumbnails::defaultRoot() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/thumbnails");
}

QString DesktopThumbnails::fileFor(const QString& path, Size size) const {
    const QByteArray hash =
        QCryptographicHash::hash(uriOf(path).toUtf8(), QCryptographicHash::Md5).toHex();
    return root_ + QLatin1Char('/') + folderName(size) + QLatin1Char('/') +
           QString::fromLatin1(hash) + QStringLiteral(".png");
}

QImage DesktopThumbnails::find(const QString& path, std::int64_t modifiedSeconds, Size size) const {
    if (root_.isEmpty()) {
        return {};
    }
    QFile file(fileFor(path, size));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // A thumbnail is small: a large file there is not ours to decode.
    if (file.size() > (qint64{1} << 20)) {
        return {};
    }
    QBuffer buffer;
    buffer.setData(file.readAll());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const int box = int(size);
    const QSize announced = reader.size();
    if (!announced.isValid() || announced.width() > box || announced.height() > box) {
        return {};
    }
    // The text is checked on the image read: QImageReader::text() cuts keys
    // at their first colon, and these keys have two.
    QImage image;
    if (!reader.read(&image) || image.text(kUriKey) != uriOf(path) ||
        image.text(kMTimeKey) != QString::number(modifiedSeconds)) {
        return {};
    }
    return image;
}

void DesktopThumbnails::store(const QString& path, std::int64_t modifiedSeconds, Size size,
                              const QImage& picture) const {
    if (root_.isEmpty() || picture.isNull()) {
        return;
    }
    const QString folder = root_ + QLatin1Char('/') + folderName(size);
    // The cache folder itself ($XDG_CACHE_HOME) is made too on a fresh home.
    if (!ensureFolder(QFileInfo(root_).path()) || !ensureFolder(root_) || !ensureFolder(folder)) {
        return;
    }
    QSaveFile file(fileFor(path, size));
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        return;  // QSaveFile removes its temporary file
    }
    // As the image's own text: QImageWriter::setText() would cut the keys at
    // their first colon.
    QImage tagged = picture;
    tagged.setText(kUriKey, uriOf(path));
    tagged.setText(kMTimeKey, QString::number(modifiedSeconds));
    tagged.setText(QStringLiteral("Software"), QStringLiteral("Stashbin"));
    QImageWriter writer(&file, "png");
    if (!writer.write(tagged)) {
        file.cancelWriting();
        return;
    }
    file.commit();
}

void DesktopThumbnails::forget(const QString& path) const {
    if (root_.isEmpty()) {
        return;
    }
    for (const Size size : {Size::normal, Size::large}) {
        QFile::remove(fileFor(path, size));
    }
}

}  // namespace stashbin
