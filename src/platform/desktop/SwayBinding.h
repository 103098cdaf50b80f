#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace stashbin {

// Super+Shift+V bound in sway at run time, over its IPC socket ($SWAYSOCK;
// the i3 IPC framing: "i3-ipc", payload length and message type as native
// 32-bit integers, then the payload), as the command
// `bindsym Mod4+Shift+v exec COMMAND`. The config file is not changed: the
// binding lasts until sway exits or reloads its config, and is made again at
// each start.
//
// Only when no binding of the config holds those keys: the config sway last
// loaded (GET_CONFIG), with the files it includes as far as they can be read
// from here (absolute paths, and paths relative to the config's own directory
// once that file is found: sway's -c argument or its default places), is read
// for bindsym/bindcode lines of the default mode, with their flags, `set`
// variables ($mod), blocks, modifier names in any order and case.
//
// Threads: `bind` blocks, at most `deadline` in all on the socket: call it on
// a thread of ours, never the GUI thread. The rest are pure.
class SwayBinding {
public:
    struct Outcome {
        enum class Kind {
            Bound,         // bound now
            HeldByConfig,  // left alone: `configLine` holds the keys
            Failed,        // `reason` says why
        };
        Kind kind = Kind::Failed;
        QString configLine;
        QString reason;
    };

    static Outcome bind(const QString& socketPath, const QString& command,
                        std::chrono::milliseconds deadline);

    // The contents of the file an include line names (after sway's variables
    // are replaced), each with the directory its own relative includes start
    // from; empty when it cannot be read.
    struct Included {
        QString text;
        QString directory;
    };
    using IncludeReader =
        std::function<std::vector<Included>(const QString& pattern, const QString& directory)>;

    // The first line of `config` (whose relative includes start from
    // `directory`) or of the files it includes that binds Super+Shift+V in the
    // default mode, as written; nothing when none does.
    static std::optional<QString> configBinding(const QString& config, const QString& directory,
                                                const IncludeReader& readInclude);

    // The files `pattern` names, expanded as sway does (wordexp without
    // command substitution) relative to `directory`.
    static std::vector<Included> readIncludedFiles(const QString& pattern,
                                                   const QString& directory);
};

}  // namespace stashbin
