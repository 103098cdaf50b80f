#pragma once

#include <QString>

namespace stashbin {

// The data directory (`~/.stashbin`) made ready for the history and private
// to the user, whatever an older program or an old umask left there.
//
// Made private means: no access for the group or others. Directories end at
// most 0700, files at most 0600; bits the owner lacks are never added.
//
// A symbolic link for the directory itself or for `images/` is followed, as
// the user's choice (people move their data to another disk). Inside
// `images/` nothing is followed and only files of the image folder's own
// names (ImageFolder) are touched, so a link to ~/Pictures keeps the user's
// pictures as they were. A symbolic link named `history.db` is left as it is.
//
// Threads: any; it keeps only paths.
class DataDirectory {
public:
    // Creates `path` (with missing parents) and its `images/` when missing,
    // both 0700, and `history.db` (0600) when missing; makes private both
    // directories, an existing `history.db` and `history.db-journal`, and the
    // own-named regular files directly inside `images/` (those best effort).
    // Throws StoreError (SQLITE_CANTOPEN) naming the path and the reason when
    // a directory or the database file cannot be created, opened or made
    // private, or a file of another kind is in the way. It never deletes,
    // moves or rewrites a file.
    explicit DataDirectory(const QString& path);

    const QString& path() const { return path_; }  // absolute, cleaned
    QString imagesPath() const;                    // path() + "/images"
    QString databasePath() const;                  // path() + "/history.db"

    // Creates `history.db` empty with mode 0600 when no file of that name is
    // there, so the history is never readable by others, not even for a
    // moment (SQLite gives its journal the same mode). Throws StoreError.
    void createDatabaseFile() const;

private:
    QString path_;
};

}  // namespace stashbin
