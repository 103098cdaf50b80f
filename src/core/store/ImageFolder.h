#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

namespace stashbin {

// The folder of image files (`images/` in the data directory) and the one rule
// for what in it is Stashbin's own.
//
// Own names: a finished image `<UUID>.png` (the UUID in its 36-character form
// with upper-case hexadecimal digits) and, while it is written, the temporary
// `.<UUID>.png.part`; the leading dot means one can never be taken for the
// other. Nothing else in the folder, whatever its name or kind, is ever
// written, changed or removed, so whatever the folder points at stays safe.
// Only entries directly inside the folder are touched: no recursion, and no
// symbolic link inside the folder is followed or removed. The folder itself
// may be a symbolic link (people move their data to another disk): it is
// followed.
//
// Errors come back as values (errno codes); nothing here throws but
// std::bad_alloc.
//
// Threads: any; an ImageFolder holds only its path. writeNew() may run on
// several threads at once. sweep() removes the temporary files of writes in
// progress and finished files that no row names yet, so the caller must not
// run it while an image is being written or saved.
class ImageFolder {
public:
    // The outcome of writeNew().
    struct Written {
        QString path;           // the finished file, when ok()
        int error = 0;          // errno of the failure; 0 when the file was written
        const char* step = "";  // what failed: "open folder", "create", "write", ...

        bool ok() const { return error == 0; }
        // The disk (or the user's quota) is full: ENOSPC or EDQUOT.
        bool diskFull() const;
        // One line: "cannot write an image file in <folder>: <step>: <reason>".
        QString message(const QString& folder) const;
    };

    explicit ImageFolder(QString directory);

    static bool isFinalName(QStringView name);
    static bool isTemporaryName(QStringView name);

    // Writes `bytes` as a new `<UUID>.png` (mode 0600), crash-consistently:
    // into a new temporary file (O_EXCL, O_NOFOLLOW), written in full and
    // fsynced, renamed to its final name (never over an existing file), and
    // the folder fsynced. Once it returns ok() the whole file is on disk under
    // its final name. On any failure nothing is left under either name (the
    // temporary file is removed; a finished file whose rename could not be
    // made durable is removed again) and the errno is returned.
    Written writeNew(const QByteArray& bytes) const;

    // How a row's image path is understood, everywhere: by its file name
    // inside the images folder as it is now, whatever folder the row names.
    // So the history's images stay its own after the home folder has moved
    // or is spelt another way, and a row can never point outside the folder.
    //
    // The file name of `rowPath`, or an empty string when it is no absolute
    // path ending in a plain name (not ".", "..", empty, or holding a NUL).
    static QString fileNameOf(const QString& rowPath);
    // This folder joined with fileNameOf(rowPath); empty when that is.
    QString pathOf(const QString& rowPath) const;

    // Removes the file a row's `path` names (pathOf) when it is one of ours:
    // an own name, naming a regular file (a link or a directory of that name
    // stays). Returns whether a file was removed; best effort.
    bool removeOwned(const QString& path) const;

    // Whether the file a row's `path` names (pathOf) is a regular file holding
    // exactly `bytes`. Compares the sizes first and reads the file only when
    // they agree, a piece at a time; any failure counts as "no".
    bool holds(const QString& rowPath, const QByteArray& bytes) const;

    // Removes every temporary file, and every `<UUID>.png` whose name is not
    // the file name of one of `keep` (paths as rows name them, see pathOf). Regular files directly
    // inside only. Returns how many files were removed; a missing folder or a failed removal is
    // skipped.
    int sweep(const std::vector<QString>& keep) const;

private:
    QString directory_;
};

}  // namespace stashbin
