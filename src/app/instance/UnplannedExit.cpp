#include "UnplannedExit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace stashbin {

namespace {

// An exit handler receives no context, so the armed guard has to live where
// it can reach it. Set while a guard exists.
std::atomic<UnplannedExit*> armed{nullptr};
std::atomic<bool> registered{false};
// Read by messages on any thread, so kept apart from the guard, which only
// its own thread touches.
std::atomic<std::thread::id> ownerThread{};
std::atomic<QtMessageHandler> previousHandler{nullptr};

}  // namespace

UnplannedExit::UnplannedExit(std::function<void()> finish, std::function<bool()> ending)
    : finish_(std::move(finish)), ending_(std::move(ending)) {
    if (!registered.exchange(true)) {
        std::atexit(&UnplannedExit::onExit);
    }
    ownerThread = std::this_thread::get_id();
    armed = this;
    previousHandler = qInstallMessageHandler(&UnplannedExit::onMessage);
}

UnplannedExit::~UnplannedExit() {
    qInstallMessageHandler(previousHandler.exchange(nullptr));
    armed = nullptr;
    ownerThread = std::thread::id();
}

void UnplannedExit::onMessage(QtMsgType type, const QMessageLogContext& context,
                              const QString& message) {
    if (const QtMessageHandler previous = previousHandler.load()) {
        previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    if (std::this_thread::get_id() != ownerThread.load()) {
        return;
    }
    if (UnplannedExit* guard = armed.load(); guard != nullptr && guard->ending_()) {
        finishAndEnd();
    }
}

void UnplannedExit::onExit() {
    finishAndEnd();
}

void UnplannedExit::finishAndEnd() {
    UnplannedExit* guard = armed.exchange(nullptr);
    if (guard == nullptr) {
        return;  // a planned exit: everything was torn down in order
    }
    if (std::this_thread::get_id() == ownerThread.load()) {
        guard->finish_();
    }
    std::fflush(stdout);
    std::_Exit(1);
}

}  // namespace stashbin
