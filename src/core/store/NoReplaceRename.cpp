#include "NoReplaceRename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace stashbin {

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) noexcept {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // No RENAME_NOREPLACE here: a hard link fails with EEXIST as wanted.
    if (::linkat(fromDir, from, toDir, to, 0) != 0) {
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            return errno;
        }
        // Nor hard links (FAT, exFAT): look, then rename. Only another
        // process creating `to` in between could be replaced.
        if (::faccessat(toDir, to, F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
            return EEXIST;
        }
        return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
    }
    if (::unlinkat(fromDir, from, 0) != 0) {
        const int error = errno;
        ::unlinkat(toDir, to, 0);
        return error;
    }
    return 0;
}

}  // namespace stashbin
