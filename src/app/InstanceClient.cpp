#include "InstanceClient.h"

#include "InstanceServer.h"

#include <QByteArray>
#include <QFile>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <thread>

namespace stashbin {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at whether the instance's process was stopped.
constexpr auto kSlice = std::chrono::milliseconds(25);

// Owns one file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The state letter of process `pid` from /proc ("R", "S", "T", "Z", ...), or 0
// when there is no such process.
char processState(qint64 pid) {
    if (pid <= 0) {
        return 0;
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // "pid (name) S ...": the state follows the last parenthesis, as the name
    // may hold any character.
    const QByteArray content = stat.read(512);
    const qsizetype close = content.lastIndexOf(')');
    return close >= 0 && close + 2 < content.size() ? content.at(close + 2) : 0;
}

// A process that has ended but was not yet reaped by its parent counts as gone.
bool processExists(qint64 pid) {
    const char state = processState(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

InstanceClient::Result noAnswer(const QString& detail) {
    return {InstanceClient::Outcome::NoAnswer, detail};
}

enum class Wait { Ready, Stopped, TimedOut };

// Waits until `fd` is readable (data or its end), looking every slice at
// whether `pid` was stopped meanwhile.
Wait waitReadable(int fd, qint64 pid, Clock::time_point deadline) {
    for (;;) {
        if (InstanceClient::isStopped(pid)) {
            return Wait::Stopped;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return Wait::TimedOut;
        }
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kSlice).count()));
        if (ready > 0) {
            return Wait::Ready;
        }
        if (ready < 0 && errno != EINTR) {
            return Wait::TimedOut;
        }
    }
}

// Reads one line of at most kMaxInstanceLine bytes; empty when the peer
// closed first or sent something longer.
QByteArray readLine(int fd, qint64 pid, Clock::time_point deadline, Wait* outcome) {
    QByteArray line;
    while (!line.endsWith('\n') && line.size() < kMaxInstanceLine) {
        *outcome = waitReadable(fd, pid, deadline);
        if (*outcome != Wait::Ready) {
            return {};
        }
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return {};
        }
        line.append(byte);
    }
    return line.endsWith('\n') ? line : QByteArray();
}

}  // namespace

bool InstanceClient::isStopped(qint64 pid) {
    const char state = processState(pid);
    return state == 'T' || state == 't';
}

InstanceClient::Result InstanceClient::send(const QString& socketPath, qint64 holderPid,
                                            InstanceRequest request,
                                            std::chrono::milliseconds patience,
                                            std::chrono::milliseconds quitPatience) {
    const auto deadline = Clock::now() + patience;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path))) {
        return noAnswer(QStringLiteral("the socket path %1 is too long").arg(socketPath));
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));

    // Connect; the instance may hold the lock and not listen yet.
    std::unique_ptr<Descriptor> socket;
    for (;;) {
        if (isStopped(holderPid)) {
            return {Outcome::Stopped, {}};
        }
        auto attempt =
            std::make_unique<Descriptor>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (attempt->get() < 0) {
            return noAnswer(QStringLiteral("cannot create a socket: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (::connect(attempt->get(), reinterpret_cast<const sockaddr*>(&address),
                      sizeof(address)) == 0) {
            socket = std::move(attempt);
            break;
        }
        const int error = errno;
        if (error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR) {
            return noAnswer(QStringLiteral("cannot connect to %1: %2")
                                .arg(socketPath, QString::fromLocal8Bit(std::strerror(error))));
        }
        if (!processExists(holderPid)) {
            return {Outcome::NoInstance, {}};
        }
        if (Clock::now() >= deadline) {
            return noAnswer(QStringLiteral("it does not accept requests on %1").arg(socketPath));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const auto failed = [&](Wait wait, const char* what) {
        if (wait == Wait::Stopped) {
            return Result{Outcome::Stopped, {}};
        }
        if (wait == Wait::TimedOut) {
            return noAnswer(QStringLiteral("it did not %1 within %2 ms")
                                .arg(QLatin1StringView(what))
                                .arg(patience.count()));
        }
        return noAnswer(QStringLiteral("it closed the connection before it could %1")
                            .arg(QLatin1StringView(what)));
    };

    Wait wait = Wait::Ready;
    if (readLine(socket->get(), holderPid, deadline, &wait) != kInstanceGreeting) {
        return failed(wait, "answer");
    }
    const QByteArray line = encodeInstanceRequest(request);
    if (::send(socket->get(), line.constData(), static_cast<size_t>(line.size()), MSG_NOSIGNAL) !=
        line.size()) {
        return noAnswer(QStringLiteral("the request could not be sent: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (readLine(socket->get(), holderPid, deadline, &wait) != kInstanceAnswer) {
        return failed(wait, "carry out the request");
    }
    if (request != InstanceRequest::Quit) {
        return {Outcome::Done, {}};
    }
    // The instance closes this connection only as it ends.
    const auto ended = Clock::now() + quitPatience;
    for (;;) {
        wait = waitReadable(socket->get(), holderPid, ended);
        if (wait != Wait::Ready) {
            return wait == Wait::Stopped ? Result{Outcome::Stopped, {}}
                                         : noAnswer(QStringLiteral("it has not ended within %1 ms")
                                                        .arg(quitPatience.count()));
        }
        char byte = 0;
        const ssize_t got = ::recv(socket->get(), &byte, 1, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
            break;
        }
    }
    // The socket is closed as the process tears down; its lock goes last.
    while (processExists(holderPid) && Clock::now() < ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {Outcome::Done, {}};
}

}  // namespace stashbin
