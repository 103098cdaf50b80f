#pragma once

#include <QDateTime>
#include <QString>

namespace stashbin {

// Moves a damaged history database out of the way without changing a byte of
// it, so that a fresh one can take its place and the user can still recover
// what the old one held.
//
// Renames `databasePath` to `<databasePath>.damaged-<yyyyMMdd-HHmmss>`, the
// time being `now` in local time (the user's clock, as they would look for
// it), with ".2", ".3", ... appended when a file of that name is there: an
// existing file is never replaced. A journal `<databasePath>-journal` moves
// with it, to the kept name followed by "-journal", where SQLite looks for it
// when the kept file is opened. Returns the kept database's path.
//
// The journal moves first and the database after it, so whatever fails, a
// journal never stays behind once its database has gone. Throws StoreError
// (SQLITE_CANTOPEN) naming the path and the reason when a rename fails; the
// database then keeps its name (a journal moved before it is put back).
//
// Threads: any; the caller must have closed every connection to the file.
QString quarantineDatabase(const QString& databasePath, const QDateTime& now);

}  // namespace stashbin
