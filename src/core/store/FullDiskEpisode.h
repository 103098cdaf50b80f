#pragma once

namespace stashbin {

// Decides when a full disk is worth telling the user about: once per episode,
// not once per copy. An episode starts at the first save that fails because
// the disk (or the user's quota) is full and ends at the first save that
// succeeds after it. Failures of other kinds neither start nor end one.
//
// Threads: not thread-safe; one owner (the thread that saves) calls it.
class FullDiskEpisode {
public:
    // Whether an errno (ENOSPC, EDQUOT) or an SQLite result code (SQLITE_FULL,
    // extended codes included) says the disk is full.
    static bool isFullErrno(int error) noexcept;
    static bool isFullSqlite(int code) noexcept;

    // A save failed because the disk is full. Returns true when this failure
    // starts an episode: the caller reports it, and stays quiet about the
    // next ones until saved() has been called.
    bool failed() noexcept;

    // A save succeeded. Returns true when it ends an episode (space came back).
    bool saved() noexcept;

    bool ongoing() const noexcept { return ongoing_; }

private:
    bool ongoing_ = false;
};

}  // namespace stashbin
