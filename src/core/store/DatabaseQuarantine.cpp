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

bool exists(const QString& path) {
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

}  // namespace

QString quarantineDatabase(const QString& databasePath, const QDateTime& now) {
    const QString journal = databasePath + QStringLiteral("-journal");
    const QString base = databasePath + QStringLiteral(".damaged-") +
                         now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The journal moves first: once it is gone the database may follow, and a
    // database that cannot follow stays with no journal beside it. Had the
    // database gone first, a journal that then could not move would be found
    // by the fresh database as its own, hot journal.
    const bool hasJournal = exists(journal);
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const QString kept = n == 1 ? base : base + QLatin1Char('.') + QString::number(n);
        const QString keptJournal = kept + QStringLiteral("-journal");
        if (exists(kept)) {
            continue;
        }
        if (hasJournal) {
            if (const int error = rename(journal, keptJournal)) {
                if (error == EEXIST) {
                    continue;
                }
                throwRenameError(journal, error);
            }
        }
        const int error = rename(databasePath, kept);
        if (error == 0) {
            return kept;
        }
        // The database stays: its journal goes back beside it.
        if (hasJournal) {
            if (const int back = rename(keptJournal, journal)) {
                throwRenameError(journal, back);
            }
        }
        if (error != EEXIST) {
            throwRenameError(databasePath, error);
        }
    }
    throwRenameError(databasePath, EEXIST);
}

}  // namespace stashbin
