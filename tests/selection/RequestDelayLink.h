#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace stashbin::test {

// A second X display name that leads to the real one ($DISPLAY, a local
// server) through this object, which holds the client's requests back for
// `pause` after each request with the opcode `opcode`. Other clients of the
// real server meanwhile run on: whatever they do in that moment lands between
// the held request and the next one, every time, as it could by chance on a
// busy server.
//
// One client connection; the server's bytes pass unchanged, the client's are
// cut into requests (connection set-up, BIG-REQUESTS lengths) and passed on
// one at a time. Listens on a free local display number, reserved with an X
// lock file; both are removed when this is destroyed.
//
// Threads: construct and destroy on one thread; the bytes are moved by a
// thread of its own.
class RequestDelayLink {
public:
    RequestDelayLink(std::uint8_t opcode, std::chrono::milliseconds pause);
    ~RequestDelayLink();
    RequestDelayLink(const RequestDelayLink&) = delete;
    RequestDelayLink& operator=(const RequestDelayLink&) = delete;

    // ":N", or empty when the link could not be set up.
    const std::string& displayName() const { return displayName_; }

private:
    void run();

    const std::uint8_t opcode_;
    const std::chrono::milliseconds pause_;
    int upstream_ = 0;  // the real display's number
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::string displayName_;
    std::string socketPath_;
    std::string lockPath_;
    std::thread thread_;
};

}  // namespace stashbin::test
