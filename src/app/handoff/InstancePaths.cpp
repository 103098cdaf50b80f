#include "InstancePaths.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace stashbin {

namespace {

namespace fs = std::filesystem;

// sockaddr_un::sun_path, including its terminating zero.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;

// `path` cleaned of "." and ".." parts, doubled and trailing slashes.
std::string normalised(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// The data directory as one path, whichever way it was spelled: symbolic links
// in its existing part resolved, the rest cleaned.
std::string canonicalDataDirectory(const std::string& dataDirectory) {
    std::error_code error;
    fs::path path = fs::absolute(dataDirectory, error);
    if (error) {
        path = dataDirectory;
    }
    const fs::path canonical = fs::weakly_canonical(path, error);
    return normalised(error ? path : canonical);
}

// 64-bit FNV-1a as 16 hex digits: names, not secrets (the directory that
// holds them is private), so a short stable hash is enough.
std::string nameOf(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

// "cannot <what> <path>: <reason>" for the errno of the call that just failed.
std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Creates `path` as a directory only this user can enter, or checks that the
// one there is such a directory (tightening its mode when it is ours).
bool makePrivateDirectory(const std::string& path, std::string* error) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = systemError("cannot create", path);
        return false;
    }
    struct stat status{};
    if (::lstat(path.c_str(), &status) != 0) {
        *error = systemError("cannot read", path);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = path + " is not a directory";
        return false;
    }
    if (status.st_uid != ::getuid()) {
        *error = path + " belongs to another user";
        return false;
    }
    if ((status.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        *error =
            path + " is open to other users and cannot be made private: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::optional<InstancePaths> InstancePaths::forDataDirectory(const std::string& dataDirectory,
                                                             std::string* error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return forDataDirectory(dataDirectory, runtime != nullptr ? runtime : "", "/tmp", error);
}

std::optional<InstancePaths> InstancePaths::forDataDirectory(const std::string& dataDirectory,
                                                             const std::string& runtimeDirectory,
                                                             const std::string& fallbackBase,
                                                             std::string* error) {
    const std::string name = nameOf(canonicalDataDirectory(dataDirectory));
    const auto within = [&name](const std::string& directory) {
        return InstancePaths{directory, directory + "/" + name + ".lock",
                             directory + "/" + name + ".socket"};
    };

    InstancePaths paths;
    const bool runtimeUsable =
        !runtimeDirectory.empty() && fs::path(runtimeDirectory).is_absolute() &&
        within(normalised(runtimeDirectory) + "/stashbin").socket.size() <= kMaxSocketPath;
    if (runtimeUsable) {
        paths = within(normalised(runtimeDirectory) + "/stashbin");
    } else {
        paths = within(normalised(fallbackBase) + "/stashbin-" + std::to_string(::getuid()));
    }
    if (!makePrivateDirectory(paths.directory, error)) {
        return std::nullopt;
    }
    return paths;
}

}  // namespace stashbin
