#include "TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace stashbin {

namespace {

constexpr int kSignals[3] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only way out: a signal handler receives no context, so the
// write end has to live where it can reach it. Set while a
// TerminationSignals exists, -1 otherwise.
volatile sig_atomic_t writeEnd = -1;

extern "C" void onTerminationSignal(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a pending request; nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    readEnd_.reset(ends[0]);
    writeEnd = ends[1];
    notifier_ = std::make_unique<QSocketNotifier>(readEnd_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::onReadable);

    struct sigaction action{};
    action.sa_handler = &onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) {
        struct sigaction current{};
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        installed_[i] = ::sigaction(kSignals[i], &action, &previous_[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    restore();
    notifier_.reset();
    if (writeEnd >= 0) {
        ::close(writeEnd);
        writeEnd = -1;
    }
}

void TerminationSignals::restore() {
    for (int i = 0; i < 3; ++i) {
        if (installed_[i]) {
            ::sigaction(kSignals[i], &previous_[i], nullptr);
            installed_[i] = false;
        }
    }
}

void TerminationSignals::onReadable() {
    unsigned char first = 0;
    if (::read(readEnd_.get(), &first, 1) != 1) {
        return;
    }
    // Several signals in a row are one request.
    unsigned char more = 0;
    while (::read(readEnd_.get(), &more, 1) == 1) {
    }
    restore();
    emit received(first);
}

}  // namespace stashbin
