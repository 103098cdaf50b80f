// Writes what no stashbin would send to an instance's request socket, to show
// that the instance shrugs it off.
//
//   socket_poke SOCKET junk      4 KiB of random bytes, then close
//   socket_poke SOCKET long      1 MiB without a newline, then close
//   socket_poke SOCKET unknown   "launch\n", then wait for the end
//   socket_poke SOCKET half      "tog" and close
//   socket_poke SOCKET silent    connect and say nothing until the instance hangs up
//   socket_poke SOCKET flood     64 connections at once, held for 1 s
//
// Exits 0 when every connection was made, 1 otherwise.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

int connectTo(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::perror("socket_poke: connect");
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

void sendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;  // the instance hung up: fine
        }
        sent += static_cast<size_t>(n);
    }
}

// Reads until the peer closes or `seconds` pass; returns what was read.
std::string drain(int fd, int seconds) {
    std::string read;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) > 0) {
            char buffer[256];
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            read.append(buffer, static_cast<size_t>(n));
        }
    }
    return read;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: socket_poke SOCKET junk|long|unknown|half|silent|flood\n");
        return 2;
    }
    const char* path = argv[1];
    const std::string mode = argv[2];
    if (mode == "flood") {
        std::vector<int> fds;
        for (int i = 0; i < 64; ++i) {
            const int fd = connectTo(path);
            if (fd < 0) {
                break;
            }
            fds.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int fd : fds) {
            ::close(fd);
        }
        return fds.size() == 64 ? 0 : 1;
    }
    const int fd = connectTo(path);
    if (fd < 0) {
        return 1;
    }
    if (mode == "junk") {
        std::mt19937 random(42);
        std::string bytes(4096, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        sendAll(fd, bytes);
    } else if (mode == "long") {
        sendAll(fd, std::string(1 << 20, 't'));
    } else if (mode == "unknown") {
        sendAll(fd, "launch\n");
        const std::string answer = drain(fd, 10);
        if (answer.find("ok") != std::string::npos) {
            std::fprintf(stderr, "socket_poke: an unknown request was answered: %s\n",
                         answer.c_str());
            ::close(fd);
            return 1;
        }
    } else if (mode == "half") {
        sendAll(fd, "tog");
    } else if (mode == "silent") {
        drain(fd, 15);
    } else {
        std::fprintf(stderr, "socket_poke: unknown mode %s\n", mode.c_str());
        ::close(fd);
        return 2;
    }
    ::close(fd);
    return 0;
}
