/*
 * Relays one X client's connection to the local server named by $DISPLAY and sleeps after passing
 * on a request whose first byte equals the chosen opcode. The constructor claims a display number,
 * listens on its socket and starts run() on a thread, which accepts the client, connects upstream
 * and moves bytes both ways until a side closes or the object is destroyed. Client bytes gather in
 * one buffer and leave only as whole requests, so the pause falls exactly on a request boundary.
 */
#include "RequestDelayLink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace stashbin::test {
namespace {

std::string socketPathOf(int display) {
    return "/tmp/.X11-unix/X" + std::to_string(display);
}

int connectUnix(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t read16(const std::string& b, std::size_t at, bool little) {
    // The cast to unsigned matters where char is signed: a byte of 0x80 or above would otherwise
    // turn negative and fill the high bits. Bytes 34 12 read as 0x1234 in little order, 0x3412 in
    // big.
    const auto u = [&](std::size_t i) { return static_cast<std::uint8_t>(b[at + i]); };
    return little ? (u(0) | u(1) << 8) : (u(0) << 8 | u(1));
}

std::uint32_t read32(const std::string& b, std::size_t at, bool little) {
    return little ? (read16(b, at, true) | read16(b, at + 2, true) << 16)
                  : (read16(b, at, false) << 16 | read16(b, at + 2, false));
}

// Rounds up to a multiple of four, as X pads variable fields: 5 becomes 8, 8 stays 8.
std::size_t padded(std::uint32_t n) {
    return (n + 3u) & ~std::size_t{3};
}

}  // namespace

RequestDelayLink::RequestDelayLink(std::uint8_t opcode, std::chrono::milliseconds pause)
    : opcode_(opcode), pause_(pause) {
    const char* display = std::getenv("DISPLAY");
    // The pipe comes last in the test, so nothing is opened for a display that is not local. On
    // this return displayName_ stays empty and no thread starts.
    if (display == nullptr || display[0] != ':' || ::pipe2(stopPipe_, O_CLOEXEC) != 0) {
        return;
    }
    const int upstream = std::atoi(display + 1);
    for (int n = 500; n < 1000 && listener_ < 0; ++n) {
        // The lock file is how X servers claim a display number.
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        // O_EXCL makes the claim atomic: when the file already exists the open fails and the next
        // number is tried.
        const int lockFd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (lockFd < 0) {
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        writeAll(lockFd, pid.data(), pid.size());
        ::close(lockFd);
        const std::string path = socketPathOf(n);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 1) == 0) {
            listener_ = fd;
            lockPath_ = lock;
            socketPath_ = path;
            displayName_ = ":" + std::to_string(n);
        } else {
            if (fd >= 0) {
                ::close(fd);
            }
            ::unlink(lock.c_str());
        }
    }
    upstream_ = upstream;
    if (listener_ >= 0) {
        thread_ = std::thread([this] { run(); });
    }
}

RequestDelayLink::~RequestDelayLink() {
    // The byte is never read, so the pipe stays readable and ends whichever poll run() reaches
    // next. The join then has to come before the closes, or the thread could use closed
    // descriptors.
    if (stopPipe_[1] >= 0) {
        writeAll(stopPipe_[1], "x", 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const int fd : {listener_, stopPipe_[0], stopPipe_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!socketPath_.empty()) {
        ::unlink(socketPath_.c_str());
        ::unlink(lockPath_.c_str());
    }
}

void RequestDelayLink::run() {
    pollfd accepting[] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(accepting, 2, -1) <= 0 || (accepting[1].revents & POLLIN) != 0) {
        return;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = connectUnix(socketPathOf(upstream_));
    std::string pending;  // the client's bytes not passed on yet
    bool setUp = false;
    bool little = true;
    for (bool open = client >= 0 && server >= 0; open;) {
        pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN) != 0) {
            break;
        }
        char buffer[65536];
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(server, buffer, sizeof buffer);
            open = n > 0 && writeAll(client, buffer, static_cast<std::size_t>(n));
        }
        if (open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            open = n > 0;
            if (open) {
                pending.append(buffer, static_cast<std::size_t>(n));
            }
        }
        // Pass on every whole unit: the set-up first, then request by request.
        while (open) {
            std::size_t size = 0;
            if (!setUp) {
                if (pending.size() < 12) {
                    break;
                }
                little = pending[0] == 'l';
                // The fixed part is 12 bytes, followed by the padded authorization name and data:
                // lengths 18 and 16 give 12 + 20 + 16 = 48.
                size = 12 + padded(read16(pending, 6, little)) + padded(read16(pending, 8, little));
            } else {
                if (pending.size() < 4) {
                    break;
                }
                // The length counts four-byte units, header included, so 2 means 8 bytes; 0 says
                // that a 32-bit length follows in the next four bytes.
                const std::uint32_t units = read16(pending, 2, little);
                if (units != 0) {
                    size = std::size_t{units} * 4;
                } else if (pending.size() >= 8) {
                    size = std::size_t{read32(pending, 4, little)} * 4;  // BIG-REQUESTS
                } else {
                    break;
                }
            }
            if (pending.size() < size || size == 0) {
                break;
            }
            // Read before the erase below, and false for the set-up, whose first byte is a
            // byte-order letter and not an opcode.
            const bool held = setUp && static_cast<std::uint8_t>(pending[0]) == opcode_;
            open = writeAll(server, pending.data(), size);
            pending.erase(0, size);
            setUp = true;
            // The sleep comes after the write, so the held request has already been passed on.
            // This one thread serves both directions, so the server's bytes wait too.
            if (held) {
                std::this_thread::sleep_for(pause_);
            }
        }
    }
    for (const int fd : {client, server}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

}  // namespace stashbin::test
