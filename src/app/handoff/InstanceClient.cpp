#include "InstanceClient.h"

#include "UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

namespace stashbin {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// See handOver().
constexpr milliseconds kRequestPatience{5000};
constexpr milliseconds kQuitPatience{30000};

// How often a wait looks at whether the instance's process was stopped.
constexpr milliseconds kSlice{25};

// The state letter of process `pid` from /proc ("R", "S", "T", "Z", ...), or 0
// when there is no such process.
char processState(pid_t pid) {
    if (pid <= 0) {
        return 0;
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const UniqueFd stat(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat) {
        return 0;
    }
    char content[512];
    const ssize_t size = ::read(stat.get(), content, sizeof(content));
    if (size <= 0) {
        return 0;
    }
    // "pid (name) S ...": the state follows the last parenthesis, as the name
    // may hold any character.
    const std::string_view text(content, static_cast<std::size_t>(size));
    const std::size_t close = text.rfind(')');
    return close != std::string_view::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// A process that has ended but was not yet reaped by its parent counts as gone.
bool processExists(pid_t pid) {
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

std::string errorText(int error) {
    return std::strerror(error);
}

std::optional<sockaddr_un> addressOf(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    return address;
}

// A non-blocking connection attempt: a stopped instance whose queue is full
// makes connect() fail with EAGAIN instead of blocking this process.
UniqueFd connectTo(const sockaddr_un& address, int* error) {
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        *error = errno;
        return socket;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
        0) {
        *error = errno;
        return UniqueFd();
    }
    *error = 0;
    return socket;
}

// The process that listens on the other end of `socket`.
pid_t peerOf(int socket) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return 0;
    }
    return credentials.pid;
}

enum class Wait { Ready, Stopped, TimedOut };

// Waits until `fd` is readable (data or its end), looking at each slice
// without news whether `pid` was stopped meanwhile.
Wait waitReadable(int fd, pid_t pid, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd entry{fd, POLLIN, 0};
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::clamp(left, milliseconds(0), kSlice).count()));
        if (ready > 0) {
            return Wait::Ready;
        }
        if (ready < 0 && errno != EINTR) {
            return Wait::TimedOut;
        }
        if (InstanceClient::isStopped(pid)) {
            return Wait::Stopped;
        }
        if (left.count() <= 0) {
            return Wait::TimedOut;
        }
    }
}

// Reads one line of at most kMaxInstanceLine bytes; empty when the peer
// closed first or sent something longer. Byte by byte: the line must not
// swallow what follows it.
std::string readLine(int fd, pid_t pid, Clock::time_point deadline, Wait* outcome) {
    std::string line;
    while ((line.empty() || line.back() != '\n') && line.size() < kMaxInstanceLine) {
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got == 1) {
            line.push_back(byte);
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            return {};
        }
        *outcome = waitReadable(fd, pid, deadline);
        if (*outcome != Wait::Ready) {
            return {};
        }
    }
    return !line.empty() && line.back() == '\n' ? line : std::string();
}

InstanceClient::Result noAnswer(pid_t instance, std::string detail) {
    return {InstanceClient::Outcome::NoAnswer, instance, std::move(detail)};
}

}  // namespace

bool InstanceClient::isStopped(pid_t pid) {
    const char state = processState(pid);
    return state == 'T' || state == 't';
}

bool InstanceClient::isListening(const std::string& socketPath) {
    const std::optional<sockaddr_un> address = addressOf(socketPath);
    int error = 0;
    return address && connectTo(*address, &error);
}

std::string InstanceClient::explain(const Result& result) {
    const std::string pid = std::to_string(result.instance);
    const std::string who = result.instance > 0 ? "Stashbin (process " + pid + ")" : "Stashbin";
    switch (result.outcome) {
        case Outcome::Stopped:
            return "stashbin: " + who +
                   " is running but stopped, so it cannot answer; continue it with 'kill -CONT " +
                   pid + "'";
        case Outcome::NoAnswer:
            return "stashbin: " + who + " is running, but " + result.detail;
        case Outcome::Done:
        case Outcome::NoInstance:
            break;
    }
    return {};
}

std::optional<int> InstanceClient::handOver(const std::string& socketPath, pid_t holderPid,
                                            InstanceRequest request) {
    const Result result = send(socketPath, holderPid, request, kRequestPatience, kQuitPatience);
    switch (result.outcome) {
        case Outcome::Done:
            return 0;
        case Outcome::NoInstance:
            return std::nullopt;
        case Outcome::Stopped:
        case Outcome::NoAnswer:
            break;
    }
    std::fprintf(stderr, "%s\n", explain(result).c_str());
    return 1;
}

InstanceClient::Result InstanceClient::send(const std::string& socketPath, pid_t holderPid,
                                            InstanceRequest request, milliseconds patience,
                                            milliseconds quitPatience) {
    const auto deadline = Clock::now() + patience;
    const std::optional<sockaddr_un> address = addressOf(socketPath);
    if (!address) {
        return noAnswer(holderPid, "the socket path " + socketPath + " is too long");
    }

    // Connect; the instance may hold the lock and not listen yet.
    UniqueFd socket;
    for (;;) {
        if (isStopped(holderPid)) {
            return {Outcome::Stopped, holderPid, {}};
        }
        int error = 0;
        socket = connectTo(*address, &error);
        if (socket) {
            break;
        }
        if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR) {
            return noAnswer(holderPid, "cannot connect to " + socketPath + ": " + errorText(error));
        }
        if (!processExists(holderPid)) {
            return {Outcome::NoInstance, holderPid, {}};
        }
        if (Clock::now() >= deadline) {
            return noAnswer(holderPid, "it does not accept requests on " + socketPath);
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    const pid_t peer = peerOf(socket.get());
    const pid_t instance = peer > 0 ? peer : holderPid;

    const auto failed = [&](Wait wait, const std::string& what) {
        if (wait == Wait::Stopped) {
            return Result{Outcome::Stopped, instance, {}};
        }
        if (wait == Wait::TimedOut) {
            return noAnswer(instance, "it did not " + what + " within " +
                                          std::to_string(patience.count()) + " ms");
        }
        return noAnswer(instance, "it closed the connection before it could " + what);
    };

    Wait wait = Wait::Ready;
    if (readLine(socket.get(), instance, deadline, &wait) != kInstanceGreeting) {
        return failed(wait, "answer");
    }
    const std::string_view line = encodeInstanceRequest(request);
    if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        return noAnswer(instance, "the request could not be sent: " + errorText(errno));
    }
    if (readLine(socket.get(), instance, deadline, &wait) != kInstanceAnswer) {
        return failed(wait, "carry out the request");
    }
    if (request != InstanceRequest::Quit) {
        return {Outcome::Done, instance, {}};
    }
    // The instance closes this connection only as it ends.
    const auto ended = Clock::now() + quitPatience;
    for (;;) {
        char byte = 0;
        const ssize_t got = ::recv(socket.get(), &byte, 1, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            break;
        }
        if (got < 0 && errno == EAGAIN) {
            wait = waitReadable(socket.get(), instance, ended);
            if (wait != Wait::Ready) {
                return wait == Wait::Stopped
                           ? Result{Outcome::Stopped, instance, {}}
                           : noAnswer(instance, "it has not ended within " +
                                                    std::to_string(quitPatience.count()) + " ms");
            }
        }
    }
    // The socket is closed as the process tears down; its lock goes last.
    while (processExists(instance) && Clock::now() < ended) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    return {Outcome::Done, instance, {}};
}

}  // namespace stashbin
