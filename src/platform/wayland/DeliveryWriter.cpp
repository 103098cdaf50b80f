#include "DeliveryWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace stashbin {
namespace {

// Each write() takes at most this much.
constexpr qsizetype kChunkBytes = 1024 * 1024;

// write() without a SIGPIPE when the reader has gone: the signal is blocked
// on this thread for the call and a pending one taken back, so the call
// fails with EPIPE instead of ending the process.
ssize_t writeWithoutSigpipe(int fd, const char* data, std::size_t size) {
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    const ssize_t n = ::write(fd, data, size);
    const int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE) {
        const timespec zero{};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = savedErrno;
    return n;
}

}  // namespace

bool DeliveryWriter::start(UniqueFd fd, QByteArray bytes) {
    if (deliveries_.size() >= kMaxDeliveries) {
        return false;
    }
    // Non-blocking: a paster that stops reading ends its delivery at a
    // deadline; one that goes away ends it at once (EPIPE, see
    // writeWithoutSigpipe).
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return false;
    }
    const auto now = Clock::now();
    deliveries_.push_back(Delivery{std::move(fd), std::move(bytes), 0, now + limits_.readTimeout,
                                   now + limits_.stepTimeout});
    return true;
}

DeliveryWriter::Clock::time_point DeliveryWriter::pollFds(std::vector<pollfd>& fds,
                                                          Clock::time_point until) const {
    for (const Delivery& delivery : deliveries_) {
        fds.push_back({delivery.fd.get(), POLLOUT, 0});
        until = std::min({until, delivery.step, delivery.overall});
    }
    return until;
}

void DeliveryWriter::advance(const std::vector<short>& revents) {
    // Deliveries added during this round (serve() from the dispatch) have no
    // entry in revents yet; they are left for the next round.
    const std::size_t polled = std::min(deliveries_.size(), revents.size());
    const auto now = Clock::now();
    std::vector<Delivery> kept;
    kept.reserve(deliveries_.size());
    for (std::size_t i = 0; i < deliveries_.size(); ++i) {
        Delivery& d = deliveries_[i];
        bool done = false;
        if (i < polled && (revents[i] & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            while (d.written < d.bytes.size()) {
                const std::size_t chunk =
                    static_cast<std::size_t>(std::min(d.bytes.size() - d.written, kChunkBytes));
                const ssize_t w =
                    writeWithoutSigpipe(d.fd.get(), d.bytes.constData() + d.written, chunk);
                if (w > 0) {
                    d.written += w;
                    d.step = now + limits_.stepTimeout;
                    continue;
                }
                if (w < 0 && errno == EINTR) {
                    continue;
                }
                done = !(w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
                break;
            }
        }
        done = done || d.written >= d.bytes.size() || now >= d.step || now >= d.overall;
        if (!done) {
            kept.push_back(std::move(d));
        }
    }
    deliveries_ = std::move(kept);
}

}  // namespace stashbin
