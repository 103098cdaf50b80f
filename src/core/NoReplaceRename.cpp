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
        return errno;
    }
    if (::unlinkat(fromDir, from, 0) != 0) {
        const int error = errno;
        ::unlinkat(toDir, to, 0);
        return error;
    }
    return 0;
}

}  // namespace stashbin
