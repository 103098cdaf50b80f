#include "StoreSession.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <thread>

namespace stashbin {

StoreSession::StoreSession(const QString& databasePath)
    : db_(QFile::encodeName(databasePath).toStdString(),
          SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
    sqlite3* handle = db_.getHandle();
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(handle, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
}

void StoreSession::setBusyTimeout(std::chrono::milliseconds timeout) {
    busyTimeout_ = timeout;
    sqlite3_busy_handler(db_.getHandle(), timeout.count() > 0 ? &StoreSession::onBusy : nullptr,
                         this);
}

// SQLite's busy callback: sleeps with a growing backoff (restarted by each
// statement) and asks for another try until the access, all its statements
// together, has taken the timeout.
int StoreSession::onBusy(void* context, int attempt) {
    auto& session = *static_cast<StoreSession*>(context);
    const auto waited = std::chrono::steady_clock::now() - session.accessStart_;
    if (waited >= session.busyTimeout_) {
        return 0;
    }
    constexpr std::array<int, 8> kBackoffMs = {1, 2, 5, 10, 20, 50, 100, 200};
    const auto step = std::chrono::milliseconds(kBackoffMs[std::min<std::size_t>(
        static_cast<std::size_t>(attempt), kBackoffMs.size() - 1)]);
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(step, session.busyTimeout_ - waited));
    return 1;
}

SQLite::Statement& StoreSession::statement(const char* sql) {
    Cached& cached = statements_[sql];
    if (!cached.statement) {
        cached.statement = std::make_unique<SQLite::Statement>(db_, sql);
        cached.readOnly = isReadOnly(sql);
    } else {
        cached.statement->reset();
        cached.statement->clearBindings();
    }
    if (reading_ && !cached.readOnly) {
        throw SQLite::Exception(std::string("a read may not change the database: ") + sql,
                                SQLITE_READONLY);
    }
    return *cached.statement;
}

// SQLiteCpp keeps its handle private, so the question goes to a second
// compilation of the same text; it is asked once per statement.
bool StoreSession::isReadOnly(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    const bool readOnly =
        sqlite3_prepare_v2(db_.getHandle(), sql, -1, &raw, nullptr) == SQLITE_OK &&
        sqlite3_stmt_readonly(raw) != 0;
    sqlite3_finalize(raw);
    return readOnly;
}

void StoreSession::resetStatements() noexcept {
    for (auto& [sql, cached] : statements_) {
        if (cached.statement) {
            cached.statement->tryReset();
        }
    }
}

void StoreSession::rolledBack() noexcept {
    if (onRollback_) {
        onRollback_();
    }
}

}  // namespace stashbin
