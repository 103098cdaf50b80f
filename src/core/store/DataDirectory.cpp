#include "DataDirectory.h"

#include "ImageFolder.h"
#include "StoreError.h"
#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace stashbin {
namespace {

[[noreturn]] void throwFileError(const char* what, const QString& path, const QString& reason) {
    throw StoreError(
        SQLITE_CANTOPEN,
        QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, reason).toStdString());
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

const QString kInTheWay = QStringLiteral("a file of that name is in the way");

// Takes group and other access off the open file `fd` when it has any,
// keeping at most `ceiling` of the owner's bits. Returns 0 or the errno.
int makePrivate(int fd, mode_t ceiling) {
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        return errno;
    }
    if ((info.st_mode & 07077) == 0) {
        return 0;
    }
    return ::fchmod(fd, info.st_mode & ceiling) == 0 ? 0 : errno;
}

// Opens the directory at `path` (following a link), creating it (0700) and its
// missing parents when nothing is there, and makes it private.
UniqueFd preparePrivateDirectory(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    UniqueFd fd(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && errno == ENOENT) {
        struct stat link{};
        if (::lstat(encoded.constData(), &link) == 0) {  // a link to nowhere
            throwFileError("cannot create directory", path, kInTheWay);
        }
        const QString parent = QFileInfo(path).absolutePath();
        std::error_code error;
        std::filesystem::create_directories(QFile::encodeName(parent).toStdString(), error);
        if (error) {
            throwFileError("cannot create directory", parent,
                           QString::fromStdString(error.message()));
        }
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) {
            throwFileError("cannot create directory", path, errnoText(errno));
        }
        fd.reset(::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    if (!fd) {
        throwFileError(errno == ENOTDIR ? "cannot create directory" : "cannot open directory", path,
                       errno == ENOTDIR ? kInTheWay : errnoText(errno));
    }
    if (const int error = makePrivate(fd.get(), 0700)) {
        throwFileError("cannot make private", path, errnoText(error));
    }
    return fd;
}

// Makes the regular file `name` in `directory` private when it is there and
// looser. A link or a file of another kind is not opened. Returns 0 or errno.
int makeFilePrivate(int directory, const char* name) {
    struct stat info{};
    if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISREG(info.st_mode) || (info.st_mode & 07077) == 0) {
        return 0;
    }
    // O_NOFOLLOW and the second check inside makePrivate's fstat keep a file
    // swapped in meanwhile from being followed.
    const UniqueFd fd(
        ::openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return errno;
    }
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return 0;
    }
    return makePrivate(fd.get(), 0600);
}

// Best effort: the image files of our own names directly inside `images`.
void makeImagesPrivate(int images) {
    UniqueFd listed(::fcntl(images, F_DUPFD_CLOEXEC, 0));
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed.get()), &::closedir);
    if (!listing) {
        return;
    }
    listed.release();  // closedir closes it now
    while (const dirent* entry = ::readdir(listing.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (ImageFolder::isFinalName(name) || ImageFolder::isTemporaryName(name)) {
            makeFilePrivate(images, entry->d_name);
        }
    }
}

}  // namespace

DataDirectory::DataDirectory(const QString& path)
    : path_(QDir::cleanPath(QFileInfo(path).absoluteFilePath())) {
    const UniqueFd data = preparePrivateDirectory(path_);
    const UniqueFd images = preparePrivateDirectory(imagesPath());
    for (const char* name : {"history.db", "history.db-journal"}) {
        if (const int error = makeFilePrivate(data.get(), name)) {
            throwFileError("cannot make private", path_ + QLatin1Char('/') + QLatin1String(name),
                           errnoText(error));
        }
    }
    makeImagesPrivate(images.get());
    createDatabaseFile();
}

QString DataDirectory::imagesPath() const {
    return path_ + QStringLiteral("/images");
}

QString DataDirectory::databasePath() const {
    return path_ + QStringLiteral("/history.db");
}

void DataDirectory::createDatabaseFile() const {
    const QString path = databasePath();
    const UniqueFd fd(::open(QFile::encodeName(path).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) {
        throwFileError("cannot create", path, errnoText(errno));
    }
}

}  // namespace stashbin
