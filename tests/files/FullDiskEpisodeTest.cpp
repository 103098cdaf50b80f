/*
 * Pins down which error codes count as a full disk, and how a series of saves turns into one
 * report per episode. Failures go in through failed() and successes through saved(); their results
 * mark the first failure and the first success after it.
 */
#include "FullDiskEpisode.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>

namespace stashbin {
namespace {

TEST(FullDiskEpisode, TellsAFullDiskFromOtherFailures) {
    EXPECT_TRUE(FullDiskEpisode::isFullErrno(ENOSPC));
    EXPECT_TRUE(FullDiskEpisode::isFullErrno(EDQUOT));
    EXPECT_FALSE(FullDiskEpisode::isFullErrno(EIO));
    // EFBIG means a file size limit was hit, which says nothing about free space.
    EXPECT_FALSE(FullDiskEpisode::isFullErrno(EFBIG));
    EXPECT_TRUE(FullDiskEpisode::isFullSqlite(SQLITE_FULL));
    EXPECT_FALSE(FullDiskEpisode::isFullSqlite(SQLITE_IOERR_WRITE));
    EXPECT_FALSE(FullDiskEpisode::isFullSqlite(SQLITE_BUSY));
    EXPECT_FALSE(FullDiskEpisode::isFullSqlite(SQLITE_CORRUPT));
}

// 'F' a save failed on a full disk, 'S' a save succeeded; 'r' where a report
// is due, 'e' where an episode ends, '.' otherwise.
TEST(FullDiskEpisode, ReportsOncePerEpisode) {
    const struct {
        const char* saves;
        const char* expected;
    } cases[] = {
        {"FFFF", "r..."},
        {"SSFS", "..re"},
        {"FFSFFSS", "r.er.e."},
        {"", ""},
    };
    for (const auto& c : cases) {
        // A new object for each row, so no episode carries over from the row before.
        FullDiskEpisode episode;
        std::string got;
        for (const char* s = c.saves; *s != '\0'; ++s) {
            if (*s == 'F') {
                got += episode.failed() ? 'r' : '.';
                EXPECT_TRUE(episode.ongoing());
            } else {
                got += episode.saved() ? 'e' : '.';
                EXPECT_FALSE(episode.ongoing());
            }
        }
        EXPECT_EQ(got, c.expected) << c.saves;
    }
}

}  // namespace
}  // namespace stashbin
