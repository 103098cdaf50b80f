#pragma once

#include "StoreSession.h"

#include <QString>

#include <memory>
#include <optional>

namespace stashbin {

class DataDirectory;

struct OpenedHistory {
    std::unique_ptr<StoreSession> session;
    // Where a damaged database was kept, when one was moved aside.
    std::optional<QString> quarantined;
};

// Opens the history database of `data` (see DataDirectory), checks it
// (PRAGMA quick_check) and creates the table when missing.
//
// A `history.db` that is not a database or is damaged (SQLITE_NOTADB or
// SQLITE_CORRUPT at opening, or a quick_check that is not "ok") is moved aside
// with its journal, byte for byte (quarantineDatabase), and a fresh database
// takes its place. Any other failure (a lock held elsewhere, no permission, a
// full disk) throws StoreError naming the path and the reason; it never
// deletes or rewrites a file it did not create.
OpenedHistory openHistory(const DataDirectory& data);

}  // namespace stashbin
