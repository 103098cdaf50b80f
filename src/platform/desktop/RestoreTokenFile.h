#pragma once

#include <QString>

namespace stashbin {

// The token with which the desktop portal restores an approved remote desktop
// session without asking the user again, kept in one small file of its own
// (readable and writable by the user only) in the data directory.
//
// load() gives the stored token, or an empty string when there is none or
// the file holds no usable text (over 4 KiB, not UTF-8, or spanning lines):
// such a file is left to the next store() or clear().
//
// store() replaces the file atomically: the token goes to a new file of mode
// 0600 beside it, flushed to the disk, then renamed over it, so that a crash
// or a full disk leaves the old token or the new one, never a torn one.
// On failure it returns false and sets `*error` to one sentence; the old file
// stays as it was.
//
// clear() removes the file; false, with `*error`, when it cannot (a missing
// file is no error).
//
// Threads: any, one at a time; it keeps only the path.
class RestoreTokenFile {
public:
    static constexpr const char* kFileName = "remote-desktop-token";

    // The file `kFileName` in `directory`, which must exist.
    explicit RestoreTokenFile(const QString& directory);

    const QString& path() const { return path_; }

    QString load() const;
    bool store(const QString& token, QString* error) const;
    bool clear(QString* error) const;

private:
    QString path_;
};

}  // namespace stashbin
