/*
 * Moves a damaged database, then its journal if there is one, to a free name beside the original,
 * replacing no existing file. Both end up under the same kept name; when only the journal's name
 * is taken, the database is put back and the next name is tried. Other failures are thrown as
 * StoreError.
 */
#include "DatabaseQuarantine.h"

#include "NoReplaceRename.h"
#include "StoreError.h"

#include <QFile>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace stashbin {
namespace {

constexpr int kMaxCandidates = 1000;

[[noreturn]] void throwRenameError(const QString& path, int error) {
    throw StoreError(SQLITE_CANTOPEN,
                     QStringLiteral("cannot move the damaged database %1 aside: %2")
                         .arg(path, QString::fromLocal8Bit(std::strerror(error)))
                         .toStdString());
}

int rename(const QString& from, const QString& to) {
    return renameNoReplace(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                           QFile::encodeName(to).constData());
}

// lstat looks at the name itself, so a dangling symlink also counts as existing.
bool exists(const QString& path) {
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

QString quarantineDatabase(const QString& databasePath, const QDateTime& now) {
    const QString journal = databasePath + QStringLiteral("-journal");
    const QString base = databasePath + QStringLiteral(".damaged-") +
                         now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The first try uses the bare timestamped name, the second appends .2, the third .3, up to
    // .1000. The timestamp is fixed before the loop, so two calls within one second differ only by
    // this suffix.
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const QString kept = n == 1 ? base : base + QLatin1Char('.') + QString::number(n);
        if (const int error = rename(databasePath, kept)) {
            if (error == EEXIST) {
                continue;
            }
            throwRenameError(databasePath, error);
        }
        if (!exists(journal)) {
            return kept;
        }
        const int error = rename(journal, kept + QStringLiteral("-journal"));
        if (error == 0) {
            return kept;
        }
        // Never leave the journal beside a new database: put the file back.
        if (rename(kept, databasePath) != 0 || error != EEXIST) {
            throwRenameError(journal, error);
        }
    }
    throwRenameError(databasePath, EEXIST);
}

}  // namespace stashbin
