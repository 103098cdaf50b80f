/*
 * Turns a run of disk-full saves into one start and one end, kept in a single flag.
 */
#include "FullDiskEpisode.h"

#include <sqlite3.h>

#include <cerrno>
#include <utility>

namespace stashbin {

bool FullDiskEpisode::isFullErrno(int error) noexcept {
    return error == ENOSPC || error == EDQUOT;
}

bool FullDiskEpisode::isFullSqlite(int code) noexcept {
    // The low byte of an extended code is its primary code.
    return (code & 0xff) == SQLITE_FULL;
}

bool FullDiskEpisode::failed() noexcept {
    return !std::exchange(ongoing_, true);
}

bool FullDiskEpisode::saved() noexcept {
    return std::exchange(ongoing_, false);
}

}  // namespace stashbin
