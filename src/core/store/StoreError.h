#pragma once

#include <stdexcept>
#include <string>

namespace stashbin {

// The one error type of the history store. Every store operation that fails
// throws it, after leaving the database as it was before the call.
//
// `code()` is SQLite's (extended) result code for the failure, e.g.
// SQLITE_BUSY when another process holds the lock. Failures outside SQLite
// (a directory that cannot be created) carry SQLITE_CANTOPEN. `what()` is a
// one-line message in English that names what failed and SQLite's reason.
//
// Callers on the event loop catch it at their boundary: no exception crosses
// a Qt slot.
class StoreError : public std::runtime_error {
public:
    StoreError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}

    int code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace stashbin
