#pragma once

namespace stashbin {

// Renames `from` (relative to the directory fd `fromDir`) to `to` (relative to
// `toDir`) without ever replacing an existing `to`: returns 0 on success,
// else the errno of the failure (EEXIST when `to` exists). Neither name is
// followed when it is a symbolic link. Uses renameat2(RENAME_NOREPLACE);
// link-then-unlink on file systems without it (a crash between the two then
// leaves both names on the file, never neither); and on file systems without
// hard links either (FAT), a check for `to` before a plain rename, which a
// file created by another process in between could lose to.
//
// Threads: any; it keeps no state.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) noexcept;

}  // namespace stashbin
