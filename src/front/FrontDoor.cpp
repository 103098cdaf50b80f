#include "FrontDoor.h"

#include "InstanceClient.h"
#include "InstancePaths.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace stashbin {

namespace {

// The request a lone argument asks for; nullopt for anything else, which the
// application's own parser judges (it also knows --help and --version).
std::optional<InstanceRequest> requestOf(std::string_view argument) {
    if (argument == "--show") {
        return InstanceRequest::Show;
    }
    if (argument == "--toggle") {
        return InstanceRequest::Toggle;
    }
    if (argument == "--quit") {
        return InstanceRequest::Quit;
    }
    if (argument == "--pause") {
        return InstanceRequest::Pause;
    }
    if (argument == "--resume") {
        return InstanceRequest::Resume;
    }
    return std::nullopt;
}

// The instance's paths for the data directory the application would use,
// ~/.stashbin; nullopt when HOME does not name it plainly.
std::optional<InstancePaths> instancePaths() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return std::nullopt;
    }
    std::string error;
    return InstancePaths::forDataDirectory(std::string(home) + "/.stashbin", &error);
}

}  // namespace

FrontDoor::FrontDoor(int argc, char** argv, std::string application)
    : argc_(argc), argv_(argv), application_(std::move(application)) {}

std::string FrontDoor::installedApplication() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    return (self.parent_path() / STASHBIN_APPLICATION).lexically_normal().string();
}

int FrontDoor::run() {
    std::optional<InstanceRequest> request;
    if (argc_ > 2 || (argc_ == 2 && !(request = requestOf(argv_[1])))) {
        return startApplication();
    }
    const std::optional<InstancePaths> paths = instancePaths();
    if (!paths) {
        return startApplication();
    }
    if (!request) {
        if (!InstanceClient::isListening(paths->socket)) {
            return startApplication();
        }
        std::fprintf(stderr, "%s\n", kAlreadyRunning);
        return 0;
    }
    // Nobody listening may still be an instance that is starting: only the
    // application, with the lock, can tell.
    if (const std::optional<int> status = InstanceClient::handOver(paths->socket, 0, *request)) {
        return *status;
    }
    return startApplication();
}

int FrontDoor::startApplication() {
    if (!application_.empty()) {
        ::execv(application_.c_str(), argv_);
    }
    std::fprintf(
        stderr, "stashbin: cannot start %s: %s\n",
        application_.empty() ? "the application" : application_.c_str(),
        application_.empty() ? "this program's own path is unknown" : std::strerror(errno));
    return 1;
}

}  // namespace stashbin
