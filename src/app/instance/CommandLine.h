#pragma once

#include <QString>
#include <QStringList>

namespace stashbin {

// What the user asked for on the command line.
//
//   stashbin            run, or do nothing when Stashbin already runs
//   stashbin --show     open the history popup (starting Stashbin if needed)
//   stashbin --toggle   open it, or close it when it is open (likewise)
//   stashbin --quit     ask the running Stashbin to stop; nothing if none runs
//   stashbin --pause    stop recording copies until --resume or a restart
//   stashbin --resume   record copies again
//   stashbin --help / --version
//
// Parsing needs no application object, so it happens before anything touches
// the display or the history.
//
// Threads: stateless; any thread.
class CommandLine {
public:
    enum class Action {
        Run,
        Show,
        Toggle,
        Quit,
        Pause,
        Resume,
        PrintHelp,     // `text` holds the help
        PrintVersion,  // `text` holds "stashbin <version>"
        Invalid,       // `text` holds one line naming the fault and how to get help
    };

    struct Parsed {
        Action action = Action::Run;
        QString text;
    };

    // `arguments` starts with the program name. Unknown options, positional
    // arguments and more than one of --show, --toggle, --quit, --pause and
    // --resume are Invalid.
    // --help and --version win over everything else that is valid.
    static Parsed parse(const QStringList& arguments, const QString& version);
};

}  // namespace stashbin
