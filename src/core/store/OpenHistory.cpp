#include "OpenHistory.h"

#include "DataDirectory.h"
#include "DatabaseQuarantine.h"

#include <QDateTime>

#include <sqlite3.h>

#include <string>

namespace stashbin {
namespace {

constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS "clip_items" ()"
                                     R"("id" INTEGER PRIMARY KEY AUTOINCREMENT, )"
                                     R"("content" TEXT NOT NULL, )"
                                     R"("contentType" TEXT NOT NULL DEFAULT 'text', )"
                                     R"("sourceApp" TEXT, )"
                                     R"("isPinned" BOOLEAN NOT NULL DEFAULT 0, )"
                                     R"("isImage" BOOLEAN NOT NULL DEFAULT 0, )"
                                     R"("imagePath" TEXT, )"
                                     R"("createdAt" DATETIME NOT NULL))";

// Whether an error at opening says the file is damaged (not a database, or a
// database that SQLite finds corrupt), as opposed to locked, unreadable or on
// a full disk.
bool isDamage(int code) {
    return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT;
}

[[noreturn]] void throwOpenError(const QString& databasePath, int code, const char* reason) {
    throw StoreError(code > 0 ? code : SQLITE_ERROR,
                     QStringLiteral("cannot open %1: %2")
                         .arg(databasePath, QString::fromUtf8(reason))
                         .toStdString());
}

// Opens the history, checks it and creates the table when missing. Throws
// StoreError, after closing the connection again.
std::unique_ptr<StoreSession> openChecked(const QString& databasePath) {
    std::unique_ptr<StoreSession> session;
    try {
        session = std::make_unique<StoreSession>(databasePath);
        SQLite::Database& db = session->db();
        db.exec("PRAGMA foreign_keys = ON");
        // Deleted entries are overwritten on disk, not left in free pages.
        db.exec("PRAGMA secure_delete = ON");
        // Fails here, at the opening, when the file is not a database or its
        // pages do not hold together.
        SQLite::Statement check(db, "PRAGMA quick_check");
        const std::string verdict = check.executeStep() ? check.getColumn(0).getString() : "";
        if (verdict != "ok") {
            throwOpenError(databasePath, SQLITE_CORRUPT,
                           ("the database is damaged: " + verdict).c_str());
        }
    } catch (const SQLite::Exception& e) {
        throwOpenError(databasePath, e.getExtendedErrorCode(), e.what());
    }
    try {
        session->write("table creation", [&session] { session->db().exec(kCreateTable); });
    } catch (const StoreError& e) {
        throwOpenError(databasePath, e.code(), e.what());
    }
    return session;
}

}  // namespace

OpenedHistory openHistory(const DataDirectory& data) {
    const QString databasePath = data.databasePath();
    try {
        return {openChecked(databasePath), std::nullopt};
    } catch (const StoreError& e) {
        if (!isDamage(e.code())) {
            throw;
        }
    }
    // The damaged file is kept as it is, for the user; a fresh one takes its
    // place.
    const QString kept = quarantineDatabase(databasePath, QDateTime::currentDateTime());
    data.createDatabaseFile();
    return {openChecked(databasePath), kept};
}

}  // namespace stashbin
