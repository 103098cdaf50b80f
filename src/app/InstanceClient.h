#pragma once

#include "InstanceRequest.h"

#include <QString>

#include <chrono>

namespace stashbin {

// The sending end: hands one request to the running instance and waits for it
// to be carried out. Plain POSIX sockets, so it needs no application object
// and costs a new process little more than the round trip.
//
// It gives up at once when the instance's process is stopped (SIGSTOP, a
// debugger): such a process cannot answer, and since a request is sent only
// after the instance has greeted the connection, nothing is left queued for
// it to act on later.
//
// Any thread; blocks the caller for at most the given patience (plus the wait
// for a quitting instance to end).
class InstanceClient {
public:
    enum class Outcome {
        Done,        // carried out (for Quit: the instance has ended)
        Stopped,     // the instance's process is stopped
        NoInstance,  // nobody listens and the lock's holder is gone
        NoAnswer,    // no answer within the patience, or the connection failed
    };

    struct Result {
        Outcome outcome;
        QString detail;  // one sentence for NoAnswer
    };

    // `holderPid` is the process holding the instance lock (0 when unknown).
    // Connection refusals are retried within `patience` while that process
    // lives and is not stopped (it may not be listening yet). For Quit, once
    // the instance has answered, waits up to `quitPatience` for it to end.
    static Result send(const QString& socketPath, qint64 holderPid, InstanceRequest request,
                       std::chrono::milliseconds patience, std::chrono::milliseconds quitPatience);

    // Whether process `pid` exists and is stopped or traced (Linux /proc).
    static bool isStopped(qint64 pid);
};

}  // namespace stashbin
