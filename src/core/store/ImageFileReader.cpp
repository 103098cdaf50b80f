/*
 * Reads or examines one image by the file name in its stored path, looked up in the configured
 * directory. read() and stat() share open(), which opens the directory, then the file relative to
 * it, and checks type and size on the open descriptor before it takes a stamp; stat() ends there.
 * Problems come back as a Failure in the result, with errno values mapped by failureOf(), and
 * describe() gives the wording for each.
 */
#include "ImageFileReader.h"

#include "ImageFolder.h"
#include "UniqueFd.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace stashbin {

namespace {

// ENOTDIR counts as missing because a non-directory standing where the images directory should be
// means there is no such image either.
ImageFileReader::Failure failureOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ImageFileReader::Failure::missing;
        case ELOOP:  // the name is a symbolic link (O_NOFOLLOW)
        case ENXIO:  // a socket, or a FIFO/device that refuses a non-blocking open
        case EISDIR:
            return ImageFileReader::Failure::notRegularFile;
        default:
            return ImageFileReader::Failure::unreadable;
    }
}

}  // namespace

ImageFileReader::ImageFileReader(QString imagesDirectory, std::int64_t maxBytes)
    : imagesDirectory_(QDir::cleanPath(imagesDirectory)), maxBytes_(maxBytes) {}

ImageFileReader::Result ImageFileReader::read(const std::optional<QString>& path) const {
    return open(path, true);
}

ImageFileReader::Result ImageFileReader::stat(const std::optional<QString>& path) const {
    return open(path, false);
}

ImageFileReader::Result ImageFileReader::open(const std::optional<QString>& path,
                                              bool withContent) const {
    Result result;
    if (!path || path->isEmpty()) {
        result.failure = Failure::noPath;
        return result;
    }
    // Only the file name counts (ImageFolder::fileNameOf): the file is looked
    // for in the images directory as it is now.
    const QString name = ImageFolder::fileNameOf(*path);
    // Tested here because opening an empty directory path would fail with ENOENT and be reported
    // as missing.
    if (name.isEmpty() || imagesDirectory_.isEmpty()) {
        result.failure = Failure::outsideDirectory;
        return result;
    }

    const UniqueFd directory(::open(QFile::encodeName(imagesDirectory_).constData(),
                                    O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!directory) {
        result.failure = failureOf(errno);
        return result;
    }
    // O_NONBLOCK: opening a FIFO must not wait for a writer (nor a device for
    // its hardware); the type is checked right after.
    const UniqueFd file(::openat(directory.get(), QFile::encodeName(name).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        result.failure = failureOf(errno);
        return result;
    }
    // Asked of the descriptor, not the name, so the answers describe the very file that is read
    // below even if the name is given to another file meanwhile.
    struct stat status{};
    if (::fstat(file.get(), &status) != 0) {
        result.failure = Failure::unreadable;
        return result;
    }
    if (!S_ISREG(status.st_mode)) {
        result.failure = Failure::notRegularFile;
        return result;
    }
    // Refuses a large file before any buffer is allocated; a file of exactly maxBytes_ passes.
    if (status.st_size > maxBytes_) {
        result.failure = Failure::tooLarge;
        return result;
    }
    // Device, inode, size and modification time in nanoseconds: 2 s and 5 ns become 2,000,000,005.
    // It is taken before the content is read, so it describes the file as it was at that point.
    result.stamp = Stamp{
        static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_size),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
    if (!withContent) {
        return result;
    }

    // Sized by fstat(), grown if the file grows meanwhile, and refused once
    // it passes the cap.
    QByteArray bytes(static_cast<qsizetype>(status.st_size) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        // The buffer starts one byte larger than the file, so an unchanged file never fills it:
        // 100 bytes go into 101, and the next read returns 0 and ends the loop. A full buffer
        // therefore means the file has grown.
        if (filled == bytes.size()) {
            if (filled > maxBytes_) {
                result.failure = Failure::tooLarge;
                return result;
            }
            // Stopping at one byte over the cap is enough to notice an excess. With a cap of 1000
            // and a 600-byte file, the buffer goes from 601 to 1001 bytes, and filling that one
            // proves the file too large.
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, maxBytes_ + 1));
        }
        const ssize_t got =
            ::read(file.get(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0) {
            // A signal interrupted the call before it read anything, so it is simply repeated.
            if (errno == EINTR) {
                continue;
            }
            result.failure = Failure::unreadable;
            return result;
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    if (filled > maxBytes_) {
        result.failure = Failure::tooLarge;
        return result;
    }
    // Drops the unused tail, which was never initialized.
    bytes.truncate(filled);
    result.bytes = std::move(bytes);
    return result;
}

const char* ImageFileReader::describe(Failure failure) {
    switch (failure) {
        case Failure::none:
            return "read";
        case Failure::noPath:
            return "no file named";
        case Failure::outsideDirectory:
            return "not directly inside the images directory";
        case Failure::missing:
            return "no such file";
        case Failure::notRegularFile:
            return "not a regular file";
        case Failure::tooLarge:
            return "larger than the size cap";
        case Failure::unreadable:
            return "unreadable";
    }
    return "unreadable";
}

}  // namespace stashbin
