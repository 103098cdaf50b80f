#pragma once

#include "ClipboardStore.h"
#include "HistoryService.h"
#include "SampleItems.h"

#include <QCoreApplication>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stashbin::testing {

// A pinned row whose createdAt no reader can parse: lists that meet it fail.
inline constexpr char kBadRow[] =
    "INSERT INTO clip_items (content, contentType, sourceApp, isPinned, isImage, imagePath, "
    "createdAt) VALUES ('bad', 'text', NULL, 1, 0, NULL, 'not a date')";

// The history as the application runs it, for the popup's tests: a real store
// in `dataDirectory` and the service over it, its clock fixed at kNow.
//
// Every helper returns only once the service has published the result and the
// changed() it queued has been delivered, so a test reads the outcome right
// after the call. Threads: the creating thread only, which needs a
// QCoreApplication (the service's signal reaches it as a queued event).
class TestHistory {
public:
    explicit TestHistory(const QString& dataDirectory)
        : store_(dataDirectory),
          dataDirectory_(store_.dataDirectory()),
          databasePath_(store_.databasePath()),
          service_(store_, [] { return kNow; }) {
        settle();
    }

    HistoryService& service() { return service_; }
    QString imagesDirectory() const { return service_.imagesDirectory(); }

    // Saves `items` in the order given (give them decreasing ages). Texts and
    // links go through the service, as a copy does. Image rows name files the
    // test made (or none), which the service never writes, so they are
    // written by a second connection, as another process would, and found by
    // refresh().
    void save(const std::vector<ClipItem>& items) {
        for (const ClipItem& item : items) {
            if (item.isImage) {
                service_.waitForIdle();  // a save in progress would lock the file
                ClipboardStore(dataDirectory_).save(item);
                service_.refresh();
            } else {
                service_.saveText(item);
            }
        }
        settle();
    }

    // Runs `sql` through a second connection, as another process would.
    // Returns SQLite's error message, empty on success. The service does not
    // see the commit before it is asked to look (refresh()).
    std::string execSql(const char* sql) {
        sqlite3* db = nullptr;
        std::string failure;
        if (sqlite3_open(databasePath_.toUtf8().constData(), &db) != SQLITE_OK) {
            failure = db ? sqlite3_errmsg(db) : "cannot open";
        } else {
            char* error = nullptr;
            if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
                failure = error ? error : "failed";
            }
            sqlite3_free(error);
        }
        sqlite3_close(db);
        return failure;
    }

    // Another process's write lock on the history: while it is held, the
    // service's reads wait (up to HistoryService::kLockWait). Released when
    // the returned handle goes.
    struct LockCloser {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    using HeldLock = std::unique_ptr<sqlite3, LockCloser>;
    HeldLock lockDatabase() {
        service_.waitForIdle();
        sqlite3* db = nullptr;
        sqlite3_open(databasePath_.toUtf8().constData(), &db);
        HeldLock lock(db);
        if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            qFatal("cannot lock the history: %s", sqlite3_errmsg(db));
        }
        return lock;
    }

    // Has the service look for other processes' commits.
    void refresh() {
        service_.refresh();
        settle();
    }

    // The id of the listed entry (any tab) with that content.
    std::optional<std::int64_t> idOf(const QString& content) const {
        const auto snapshot = service_.snapshot();
        for (const auto* list : {&snapshot->all, &snapshot->pinned, &snapshot->images}) {
            for (const ClipItem& item : *list) {
                if (item.content == content) {
                    return item.id;
                }
            }
        }
        return std::nullopt;
    }

    // Waits until the service has done everything asked of it, then delivers
    // what it queued for this thread (changed(), fetched entries).
    void settle() {
        service_.waitForIdle();
        QCoreApplication::processEvents();
    }

private:
    ClipboardStore store_;  // the service's from its construction on
    const QString dataDirectory_;
    const QString databasePath_;
    HistoryService service_;
};

}  // namespace stashbin::testing
