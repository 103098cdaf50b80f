#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace stashbin {

// Reads the image files of the history, and nothing else.
//
// A history row names its picture by an absolute path. A row can name
// anything (an older tool, a damaged or hand-edited database, a home folder
// that has moved since), so only the path's file name counts
// (ImageFolder::fileNameOf): the file of that name directly inside the images
// directory is opened relative to that directory without following a symbolic
// link and without blocking (O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC), then must
// prove a regular file of at most `maxBytes` with fstat(). A link, a FIFO, a
// device, a directory or a larger file is refused with a reason, and nothing
// outside the directory is ever opened; no call ever waits on another
// program. The images directory itself may be a symbolic link (the user's
// choice of where the data lives).
//
// Copyable value, holds no descriptor between calls. Threads: any, also
// concurrently (each call opens its own descriptors).
class ImageFileReader {
public:
    // The capture side never writes a larger image.
    static constexpr std::int64_t kMaxBytes = std::int64_t{128} << 20;

    enum class Failure {
        none,
        noPath,            // the row names no file
        outsideDirectory,  // no absolute path ending in a plain file name
        missing,           // no such file (or no images directory)
        notRegularFile,    // a symbolic link, FIFO, device, socket or directory
        tooLarge,          // more than maxBytes
        unreadable,        // any other error of open(), fstat() or read()
    };

    // What identifies one version of a file: a file replaced under the same
    // name (or rewritten in place) gives a different stamp.
    struct Stamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedNs = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    struct Result {
        Failure failure = Failure::none;
        Stamp stamp;       // valid when failure is none
        QByteArray bytes;  // the whole content; empty for stat()
        bool ok() const { return failure == Failure::none; }
    };

    explicit ImageFileReader(QString imagesDirectory, std::int64_t maxBytes = kMaxBytes);

    // The whole content of the file at `path`, or the reason it was refused
    // (see above). A file that grows past maxBytes while it is read is
    // refused too.
    Result read(const std::optional<QString>& path) const;

    // The same checks as read() without reading the content: what a cache
    // needs to tell whether its copy is still current.
    Result stat(const std::optional<QString>& path) const;

    // A short English phrase for a failure, for messages.
    static const char* describe(Failure failure);

private:
    Result open(const std::optional<QString>& path, bool withContent) const;

    QString imagesDirectory_;
    std::int64_t maxBytes_;
};

}  // namespace stashbin
