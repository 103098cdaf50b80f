#pragma once

#include "RowCodec.h"
#include "StoreError.h"

#include <QString>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace stashbin {

// One connection to the history database and the rules every access to it
// follows: each write is one BEGIN IMMEDIATE transaction, each read one
// read-only deferred transaction; either is rolled back on any failure and
// reported as StoreError, leaving the file as it was. A lock held by another
// connection fails with SQLITE_BUSY, at once unless setBusyTimeout() asked to
// wait. Statements are prepared once and kept.
//
// Threads: one thread at a time, never re-entrantly (an access does not nest).
class StoreSession {
public:
    // Opens `databasePath` read-write, creating it when missing; a
    // double-quoted token is then always an identifier. Throws
    // SQLite::Exception.
    explicit StoreSession(const QString& databasePath);

    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

    SQLite::Database& db() { return db_; }

    // Called after every rollback: whatever the caller keeps in memory about
    // the rows may describe a transaction that never committed.
    void setOnRollback(std::function<void()> forget) { onRollback_ = std::move(forget); }

    // From now on an access that meets a lock held elsewhere retries, with a
    // growing backoff, until it has waited `timeout` in all (all its
    // statements together); 0 fails at once.
    void setBusyTimeout(std::chrono::milliseconds timeout);

    // Runs `work` inside BEGIN IMMEDIATE … COMMIT and returns what it
    // returns. Throws StoreError naming `operation` on any SQLite failure;
    // any other exception passes after the rollback.
    template <class Work>
    auto write(const char* operation, Work&& work);

    // Runs `work` inside BEGIN DEFERRED … COMMIT, read-only: statement()
    // refuses, with SQLITE_READONLY, any statement that could change the
    // database. (Not PRAGMA query_only: setting a pragma expires every
    // prepared statement, and each would be compiled again at its next use.)
    template <class Work>
    auto read(const char* operation, Work&& work);

    // The prepared statement for `sql`, prepared once per connection and
    // handed out reset with no bindings. Every statement is reset again
    // before each COMMIT or ROLLBACK so that none holds the file's lock
    // afterwards. Use only inside read() or write(); inside read(), a
    // statement that writes throws SQLite::Exception (SQLITE_READONLY).
    SQLite::Statement& statement(const char* sql);

private:
    static int onBusy(void* context, int attempt);
    bool isReadOnly(const char* sql);
    void resetStatements() noexcept;
    void rolledBack() noexcept;

    SQLite::Database db_;
    std::function<void()> onRollback_;
    std::chrono::milliseconds busyTimeout_{0};
    bool reading_ = false;  // inside read(): statement() hands out only readers
    // When the read or write in progress began (see onBusy).
    std::chrono::steady_clock::time_point accessStart_;
    // Keyed by the SQL text; declared last so statements are finalised before
    // the connection closes.
    struct Cached {
        std::unique_ptr<SQLite::Statement> statement;
        bool readOnly = false;  // sqlite3_stmt_readonly, asked once
    };
    std::unordered_map<std::string, Cached> statements_;
};

template <class Work>
auto StoreSession::write(const char* operation, Work&& work) {
    accessStart_ = std::chrono::steady_clock::now();
    std::optional<SQLite::Transaction> transaction;
    try {
        transaction.emplace(db_, SQLite::TransactionBehavior::IMMEDIATE);
    } catch (const SQLite::Exception& e) {
        throw toStoreError(e, operation);
    }
    // Rolls back (the transaction's destructor) unless committed.
    const auto fail = [&]() noexcept {
        resetStatements();
        transaction.reset();
        rolledBack();
    };
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            resetStatements();
            transaction->commit();
        } else {
            auto result = work();
            resetStatements();
            transaction->commit();
            return result;
        }
    } catch (const SQLite::Exception& e) {
        fail();
        throw toStoreError(e, operation);
    } catch (...) {
        fail();
        throw;
    }
}

template <class Work>
auto StoreSession::read(const char* operation, Work&& work) {
    accessStart_ = std::chrono::steady_clock::now();
    struct Reading {
        bool& flag;
        explicit Reading(bool& f) : flag(f) { flag = true; }
        ~Reading() { flag = false; }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
    };
    try {
        std::optional<SQLite::Transaction> transaction;
        transaction.emplace(db_, SQLite::TransactionBehavior::DEFERRED);
        try {
            const Reading reading(reading_);
            auto result = work();
            resetStatements();
            transaction->commit();
            return result;
        } catch (...) {
            resetStatements();
            transaction.reset();
            rolledBack();
            throw;
        }
    } catch (const SQLite::Exception& e) {
        throw toStoreError(e, operation);
    }
}

}  // namespace stashbin
