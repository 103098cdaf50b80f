#pragma once

#include <string>

namespace stashbin {

// The `stashbin` command as the user types it: a small program without Qt, so
// that a request to the running instance costs a few milliseconds instead of
// loading the whole toolkit (which takes tens of milliseconds before main()).
//
// It takes only the fast path, where an instance already answers on its
// request socket:
//   stashbin                       prints kAlreadyRunning and returns 0
//   stashbin --show|--toggle|--quit|--pause|--resume
//                                  hands the request over and returns its
//                                  status (InstanceClient::handOver)
// In every other case (no instance listening, one still starting, --help,
// --version, any other argument, HOME unset or relative, a runtime directory
// that is not private) it replaces itself with the application, with the same
// arguments and environment, and the application decides with the instance
// lock as it would have anyway. So this program never decides what the
// application would decide otherwise.
//
// Main thread; one per process.
class FrontDoor {
public:
    // `application` is the program run in every other case.
    FrontDoor(int argc, char** argv, std::string application);

    // Returns the exit status; does not return when it starts the application.
    int run();

    // The application installed beside this program, at the same relative
    // place in the build tree: <dir of this executable>/STASHBIN_APPLICATION.
    static std::string installedApplication();

private:
    int startApplication();

    int argc_;
    char** argv_;
    std::string application_;
};

}  // namespace stashbin
