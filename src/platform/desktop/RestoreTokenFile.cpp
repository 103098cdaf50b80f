#include "RestoreTokenFile.h"

#include "UniqueFd.h"

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace stashbin {
namespace {

constexpr qint64 kMaxTokenBytes = 4096;

QString systemError(const QString& what, int code) {
    return QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code)));
}

}  // namespace

RestoreTokenFile::RestoreTokenFile(const QString& directory)
    : path_(directory + QLatin1Char('/') + QLatin1String(kFileName)) {}

QString RestoreTokenFile::load() const {
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.read(kMaxTokenBytes + 1);
    if (bytes.size() > kMaxTokenBytes) {
        return {};
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = QString(decoder(bytes)).trimmed();
    if (decoder.hasError() || text.contains(QLatin1Char('\n')) || text.contains(QChar(0))) {
        return {};
    }
    return text;
}

bool RestoreTokenFile::store(const QString& token, QString* error) const {
    QByteArray temporary = QFile::encodeName(path_ + QStringLiteral(".XXXXXX"));
    // mkostemp makes the file with mode 0600, whatever the umask.
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        *error = systemError(QStringLiteral("cannot create a file beside %1").arg(path_), errno);
        return false;
    }
    const QByteArray bytes = token.toUtf8() + '\n';
    qint64 written = 0;
    int failure = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + written,
                                  static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        written += n;
    }
    if (failure == 0 && ::fsync(fd.get()) != 0) {
        failure = errno;
    }
    if (failure == 0 && ::close(fd.release()) != 0) {
        failure = errno;
    }
    if (failure == 0 && std::rename(temporary.constData(), QFile::encodeName(path_)) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(temporary.constData());
        *error = systemError(QStringLiteral("cannot write %1").arg(path_), failure);
        return false;
    }
    return true;
}

bool RestoreTokenFile::clear(QString* error) const {
    if (::unlink(QFile::encodeName(path_).constData()) != 0 && errno != ENOENT) {
        *error = systemError(QStringLiteral("cannot remove %1").arg(path_), errno);
        return false;
    }
    return true;
}

}  // namespace stashbin
