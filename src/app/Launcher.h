#pragma once

#include "CommandLine.h"

namespace stashbin {

struct InstancePaths;

// The application's process from its arguments to its exit status. The
// `stashbin` command (FrontDoor) starts it whenever no instance answers on
// the request socket; it can also be run directly, with the same results.
//
// Reads the command line; then, before anything touches the display or the
// history, takes the instance lock of the data directory. The process that
// gets it becomes the instance: it connects to the display, listens for
// requests, launches the application (AppDelegate), shows the popup when
// --show or --toggle started it, and runs the event loop until SIGTERM,
// SIGINT, SIGHUP or a Quit request; it then returns 0 once the application has
// been torn down. A process that finds another instance holding the lock
// never connects to the display: without options it prints "Stashbin is
// already running" and returns 0; with --show, --toggle, --quit, --pause or
// --resume it hands the request over and returns 0 once it has been carried
// out, 1 when the instance cannot answer. --quit, --pause and --resume with no
// instance running print "Stashbin is not running" and start nothing; that is
// status 0, except for --resume (1: copies are still not recorded). Usage errors return 2, start-up
// failures 1, each after one line on standard error.
//
// Main thread; one per process.
class Launcher {
public:
    Launcher(int& argc, char** argv);

    int run();

private:
    int runInstance(CommandLine::Action action, const InstancePaths& paths);

    int& argc_;
    char** argv_;
};

}  // namespace stashbin
