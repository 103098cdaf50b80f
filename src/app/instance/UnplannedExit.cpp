#include "UnplannedExit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace stashbin {

namespace {

// An exit handler receives no context, so the armed guard has to live where
// it can reach it. Set while a guard exists.
std::atomic<UnplannedExit*> armed{nullptr};
std::atomic<bool> registered{false};

}  // namespace

UnplannedExit::UnplannedExit(std::function<void()> finish)
    : finish_(std::move(finish)), owner_(std::this_thread::get_id()) {
    if (!registered.exchange(true)) {
        std::atexit(&UnplannedExit::onExit);
    }
    armed = this;
}

UnplannedExit::~UnplannedExit() {
    armed = nullptr;
}

void UnplannedExit::onExit() {
    UnplannedExit* guard = armed.exchange(nullptr);
    if (guard == nullptr) {
        return;  // a planned exit: everything was torn down in order
    }
    if (std::this_thread::get_id() == guard->owner_) {
        guard->finish_();
    }
    std::fflush(stdout);
    std::_Exit(1);
}

}  // namespace stashbin
