#pragma once

#include <optional>
#include <string>

namespace stashbin {

// Where the instance of one data directory keeps its lock file and its
// request socket.
//
// Both live in a directory only the user can enter: "stashbin" (mode 0700)
// inside $XDG_RUNTIME_DIR, or "/tmp/stashbin-<uid>" (mode 0700) when that
// variable is unset, relative, or too long for a socket path. Their names are a
// hash of the data directory's canonical path, so every instance using the
// same data directory meets the same lock and socket, and instances of
// different data directories (another HOME) never see each other.
//
// Free of Qt: the front program and the application derive the same names
// with this one code. Paths are in the file system's own encoding.
//
// Threads: any; used at start, before the event loop runs.
struct InstancePaths {
    std::string directory;
    std::string lockFile;
    std::string socket;

    // Creates the private directory when missing. Fails, with `error` set to
    // one sentence naming the path and the reason, when it cannot be created
    // or is not a directory of this user with no access for anybody else
    // (a symbolic link, another owner, or group or other permissions that
    // cannot be removed); then nothing else is created.
    static std::optional<InstancePaths> forDataDirectory(const std::string& dataDirectory,
                                                         std::string* error);
    // As above with an explicit runtime directory, for tests; empty means none.
    static std::optional<InstancePaths> forDataDirectory(const std::string& dataDirectory,
                                                         const std::string& runtimeDirectory,
                                                         const std::string& fallbackBase,
                                                         std::string* error);
};

}  // namespace stashbin
