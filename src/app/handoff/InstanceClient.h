#pragma once

#include "InstanceRequest.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace stashbin {

// The sending end: hands one request to the running instance and waits for it
// to be carried out. Plain POSIX sockets and no Qt, so that the front program
// can use it and a new process costs little more than the round trip.
//
// It gives up at once when the instance's process is stopped (SIGSTOP, a
// debugger): such a process cannot answer, and since a request is sent only
// after the instance has greeted the connection, nothing is left queued for
// it to act on later. Once connected, the instance's process is the one that
// listens on the socket (as the kernel tells it), whatever the caller thought.
//
// Any thread; blocks the caller for at most the given patience (plus the wait
// for a quitting instance to end).
class InstanceClient {
public:
    enum class Outcome {
        Done,        // carried out (for Quit: the instance has ended)
        Stopped,     // the instance's process is stopped
        NoInstance,  // nobody listens and the lock's holder (if any) is gone
        NoAnswer,    // no answer within the patience, or the connection failed
    };

    struct Result {
        Outcome outcome;
        pid_t instance = 0;  // the instance's process, when known
        std::string detail;  // one sentence for NoAnswer
    };

    // `holderPid` is the process holding the instance lock (0 when unknown).
    // Connection refusals are retried within `patience` while that process
    // lives and is not stopped (it may not be listening yet); with 0 a refusal
    // is NoInstance at once. For Quit, once the instance has answered, waits
    // up to `quitPatience` for it to end.
    static Result send(const std::string& socketPath, pid_t holderPid, InstanceRequest request,
                       std::chrono::milliseconds patience, std::chrono::milliseconds quitPatience);

    // Whether a process listens on `socketPath`: a connection was accepted
    // into its queue. Never waits for the instance, even a stopped one.
    static bool isListening(const std::string& socketPath);

    // What `stashbin --show`, `--toggle`, `--quit`, `--pause` and `--resume` do with an instance to
    // hand over to: send() with the command line's patience (an instance not
    // stopped may still be starting on a loaded machine; a quitting one may
    // be finishing a large save), then explain() a failure on standard error.
    // Returns the exit status (0 carried out, 1 failed), or nullopt for
    // NoInstance: the caller starts one.
    static std::optional<int> handOver(const std::string& socketPath, pid_t holderPid,
                                       InstanceRequest request);

    // What a Stopped or NoAnswer result means for the user, in one line
    // starting with "stashbin: "; empty for the other outcomes.
    static std::string explain(const Result& result);

    // Whether process `pid` exists and is stopped or traced (Linux /proc).
    static bool isStopped(pid_t pid);
};

}  // namespace stashbin
