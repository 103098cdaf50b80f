/*
 * Creates, compares and deletes image files in one folder, addressing them by bare name relative
 * to a descriptor that each operation opens afresh. Paths from history rows are first cut to a
 * file name by fileNameOf; deletion also needs the name to pass isFinalName or isTemporaryName and
 * the entry to be a regular file. writeNew moves a file from a temporary name to a final one and
 * reports a failing step with its errno. The object holds just the folder path, so calls share no
 * other state.
 */
#include "ImageFolder.h"

#include "FullDiskEpisode.h"
#include "NoReplaceRename.h"
#include "UniqueFd.h"

#include <QFile>
#include <QSet>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace stashbin {
namespace {

constexpr qsizetype kUuidLength = 36;
const QString kFinalSuffix = QStringLiteral(".png");
const QString kTemporarySuffix = QStringLiteral(".png.part");

// Accepts the 8-4-4-4-12 grouping, with hyphens at indexes 8, 13, 18 and 23 and 0-9 or A-F
// everywhere else. Lower-case digits fail, so a file that another program named in lower case is
// not claimed.
bool isUpperCaseUuid(QStringView text) {
    if (text.size() != kUuidLength) {
        return false;
    }
    for (qsizetype i = 0; i < kUuidLength; ++i) {
        const char16_t c = text[i].unicode();
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        if (hyphen ? c != u'-' : !hex) {
            return false;
        }
    }
    return true;
}

// O_NOFOLLOW is left out so that the folder may be a symbolic link; O_DIRECTORY makes a plain file
// at that path fail.
UniqueFd openFolder(const QString& directory) {
    return UniqueFd(
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Writes all of `bytes`, through short writes and interruptions. Returns 0 or
// the errno of the failure.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return EIO;  // a regular file that takes nothing would loop for ever
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int syncFd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Whether `name` directly inside `folder` is a regular file (not a link).
bool isRegularFile(int folder, const char* name) {
    struct stat info{};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// "/old/home/images/A.png" gives "A.png"; "images/A.png" and "/images/" both give an empty string.
QString ImageFolder::fileNameOf(const QString& rowPath) {
    const qsizetype slash = rowPath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || !rowPath.startsWith(QLatin1Char('/'))) {
        return {};
    }
    const QString name = rowPath.mid(slash + 1);
    // A NUL would end the name early in the system calls, which would then act on a different file
    // from the one checked here.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QChar(u'\0'))) {
        return {};
    }
    return name;
}

QString ImageFolder::pathOf(const QString& rowPath) const {
    const QString name = fileNameOf(rowPath);
    return name.isEmpty() ? QString() : directory_ + QLatin1Char('/') + name;
}

bool ImageFolder::Written::diskFull() const {
    return FullDiskEpisode::isFullErrno(error);
}

QString ImageFolder::Written::message(const QString& folder) const {
    return QStringLiteral("cannot write an image file in %1: %2: %3")
        .arg(folder, QLatin1String(step), QString::fromLocal8Bit(std::strerror(error)));
}

ImageFolder::ImageFolder(QString directory) : directory_(std::move(directory)) {}

bool ImageFolder::isFinalName(QStringView name) {
    return name.endsWith(kFinalSuffix) &&
           isUpperCaseUuid(name.first(name.size() - kFinalSuffix.size()));
}

bool ImageFolder::isTemporaryName(QStringView name) {
    return name.startsWith(QLatin1Char('.')) && name.endsWith(kTemporarySuffix) &&
           isUpperCaseUuid(name.sliced(1, name.size() - 1 - kTemporarySuffix.size()));
}

ImageFolder::Written ImageFolder::writeNew(const QByteArray& bytes) const {
    Written result;
    const auto fail = [&result](const char* step, int error) {
        result.step = step;
        result.error = error;
        result.path.clear();
        return result;
    };

    const UniqueFd folder = openFolder(directory_);
    if (!folder) {
        return fail("open folder", errno);
    }
    // QUuid prints lower-case digits; without toUpper, isFinalName would not know the file again,
    // and removeOwned and sweep would leave it.
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray finalName = QFile::encodeName(uuid + kFinalSuffix);
    const QByteArray temporaryName = QFile::encodeName(QLatin1Char('.') + uuid + kTemporarySuffix);

    UniqueFd file(::openat(folder.get(), temporaryName.constData(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        // Uses fail, not failAndRemove: with EEXIST the entry under this name was not created by
        // this call.
        return fail("create", errno);
    }
    // From here on a failure removes the temporary file again.
    const auto failAndRemove = [&](const char* step, int error) {
        ::unlinkat(folder.get(), temporaryName.constData(), 0);
        return fail(step, error);
    };
    if (const int error = writeAll(file.get(), bytes.constData(), bytes.size())) {
        return failAndRemove("write", error);
    }
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (const int error = syncFd(file.get())) {
        return failAndRemove("sync", error);
    }
    // release() gives up the descriptor first, so the destructor cannot close the same number
    // again after another thread has reused it. On Linux an interrupted close has still freed the
    // descriptor, and the data is already synced, so EINTR counts as success.
    if (::close(file.release()) != 0 && errno != EINTR) {
        return failAndRemove("close", errno);
    }
    if (const int error = renameNoReplace(folder.get(), temporaryName.constData(), folder.get(),
                                          finalName.constData())) {
        return failAndRemove("rename", error);
    }
    // The rename is durable only once the folder is: until then a crash may
    // leave the temporary name or none, so a row must not name the file yet.
    if (const int error = syncFd(folder.get())) {
        ::unlinkat(folder.get(), finalName.constData(), 0);
        return fail("sync folder", error);
    }
    result.path = directory_ + QLatin1Char('/') + uuid + kFinalSuffix;
    return result;
}

bool ImageFolder::removeOwned(const QString& path) const {
    const QString name = fileNameOf(path);
    // A row may name a foreign file such as notes.txt; it stays. The empty name of an unusable
    // path fails the tests too.
    if (!isFinalName(name) && !isTemporaryName(name)) {
        return false;
    }
    const UniqueFd folder = openFolder(directory_);
    const QByteArray encoded = QFile::encodeName(name);
    // unlinkat never follows a link and never removes a directory (flags 0);
    // the check only spares a link of our name.
    return folder && isRegularFile(folder.get(), encoded.constData()) &&
           ::unlinkat(folder.get(), encoded.constData(), 0) == 0;
}

bool ImageFolder::holds(const QString& rowPath, const QByteArray& bytes) const {
    const QString name = fileNameOf(rowPath);
    const UniqueFd folder = openFolder(directory_);
    if (name.isEmpty() || !folder) {
        return false;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO. The checks below use fstat on this
    // descriptor, so they describe the very file that is read.
    const UniqueFd file(::openat(folder.get(), QFile::encodeName(name).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info{};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != bytes.size()) {
        return false;
    }
    constexpr qsizetype kChunk = qsizetype{1} << 20;
    QByteArray chunk(std::min(kChunk, bytes.size()), Qt::Uninitialized);
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = ::read(file.get(), chunk.data(),
                                 static_cast<std::size_t>(std::min(kChunk, bytes.size() - offset)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended early because it shrank after fstat. A short read compares
        // just its n bytes, and the loop goes on from there.
        if (n <= 0 || std::memcmp(chunk.constData(), bytes.constData() + offset,
                                  static_cast<std::size_t>(n)) != 0) {
            return false;
        }
        offset += n;
    }
    // A file that grew meanwhile is not the same.
    char more = 0;
    return ::read(file.get(), &more, 1) == 0;
}

int ImageFolder::sweep(const std::vector<QString>& keep) const {
    const UniqueFd folder = openFolder(directory_);
    if (!folder) {
        return 0;
    }
    QSet<QString> keptNames;
    for (const QString& path : keep) {
        // An unusable path adds an empty name, which matches no final name and so protects
        // nothing.
        keptNames.insert(fileNameOf(path));
    }
    // The listing reads its own descriptor, so removals through `folder` go on.
    UniqueFd listed(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    // On failure fdopendir leaves the descriptor with `listed`, and unique_ptr does not call
    // closedir on null.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed.get()), &::closedir);
    if (!listing) {
        return 0;
    }
    listed.release();  // closedir closes it now
    // Names are gathered before anything is removed, so that the listing does not run over a
    // folder this function is changing.
    std::vector<QByteArray> doomed;
    while (const dirent* entry = ::readdir(listing.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        // Temporary files go even when `keep` names them; final ones go when no path in it does.
        if (isTemporaryName(name) || (isFinalName(name) && !keptNames.contains(name))) {
            doomed.emplace_back(entry->d_name);
        }
    }
    int removed = 0;
    for (const QByteArray& name : doomed) {
        if (isRegularFile(folder.get(), name.constData()) &&
            ::unlinkat(folder.get(), name.constData(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace stashbin
