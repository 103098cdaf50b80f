/*
 * Works out which lock file and socket belong to a data directory, and makes sure the directory
 * holding them is private to this user. The public entry supplies the environment's runtime
 * directory and /tmp to the second overload, which hashes the resolved data directory into a file
 * name, picks a base and prepares the directory before returning any path. Processes that spell
 * the same data directory differently thus meet at the same lock. On failure the reason is written
 * through `error`, which must not be null.
 */
#include "InstancePaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace stashbin {

namespace {

// sockaddr_un::sun_path, including its terminating zero.
constexpr qsizetype kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// The data directory as one path, whichever way it was spelled: symbolic links
// in its existing part resolved, the rest cleaned.
QString canonicalDataDirectory(const QString& dataDirectory) {
    const QFileInfo info(QDir::cleanPath(QDir(dataDirectory).absolutePath()));
    if (info.exists()) {
        return info.canonicalFilePath();
    }
    // canonicalFilePath() is empty for a missing path, so only the parent is resolved here. If
    // /home/link leads to /mnt/x, a missing /home/link/data becomes /mnt/x/data, the same result
    // as once it exists.
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    return parent.isEmpty() ? info.absoluteFilePath() : parent + QLatin1Char('/') + info.fileName();
}

// Creates `path` as a directory only this user can enter, or checks that the
// one there is such a directory (tightening its mode when it is ours).
bool makePrivateDirectory(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    // Creating first and accepting EEXIST leaves no gap between a check and the creation; the
    // tests below then judge whatever is there.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        *error = QStringLiteral("cannot create %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct stat status {};
    // lstat() does not follow a symbolic link, so a link at this path fails the directory test
    // instead of being judged by its target.
    if (::lstat(native.constData(), &status) != 0) {
        *error = QStringLiteral("cannot read %1: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = QStringLiteral("%1 is not a directory").arg(path);
        return false;
    }
    if (status.st_uid != ::getuid()) {
        *error = QStringLiteral("%1 belongs to another user").arg(path);
        return false;
    }
    // 077 selects the group and other bits: mode 0755 leaves 055 and is tightened, 0700 leaves 0
    // and is not touched. Ownership is checked first.
    if ((status.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        *error = QStringLiteral("%1 is open to other users and cannot be made private: %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

}  // namespace

std::optional<InstancePaths> InstancePaths::forDataDirectory(const QString& dataDirectory,
                                                             QString* error) {
    return forDataDirectory(dataDirectory, qEnvironmentVariable("XDG_RUNTIME_DIR"),
                            QStringLiteral("/tmp"), error);
}

std::optional<InstancePaths> InstancePaths::forDataDirectory(const QString& dataDirectory,
                                                             const QString& runtimeDirectory,
                                                             const QString& fallbackBase,
                                                             QString* error) {
    // Sixteen hex digits keep 64 bits of the hash, so the name has a fixed length however long the
    // data directory's path is.
    const QString name =
        QString::fromLatin1(QCryptographicHash::hash(canonicalDataDirectory(dataDirectory).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16));
    const auto within = [&name](const QString& directory) {
        return InstancePaths{directory,
                             directory + QLatin1Char('/') + name + QStringLiteral(".lock"),
                             directory + QLatin1Char('/') + name + QStringLiteral(".socket")};
    };

    InstancePaths paths;
    // The limit applies to encoded bytes, not characters. The part added to the runtime directory
    // takes 33 bytes, so /run/user/1000 gives a socket path of 47.
    const bool runtimeUsable =
        !runtimeDirectory.isEmpty() && QDir::isAbsolutePath(runtimeDirectory) &&
        QFile::encodeName(within(runtimeDirectory + QStringLiteral("/stashbin")).socket).size() <=
            kMaxSocketPath;
    if (runtimeUsable) {
        paths = within(QDir::cleanPath(runtimeDirectory) + QStringLiteral("/stashbin"));
    } else {
        // The user id in the name keeps users apart in a shared base such as /tmp.
        paths = within(QDir::cleanPath(fallbackBase) + QStringLiteral("/stashbin-") +
                       QString::number(::getuid()));
    }
    // The base is already settled here: if the chosen directory cannot be prepared, the other one
    // is not tried.
    if (!makePrivateDirectory(paths.directory, error)) {
        return std::nullopt;
    }
    return paths;
}

}  // namespace stashbin
