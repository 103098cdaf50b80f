/*
 * Runs posted work on one worker thread, first in, first out. A mutex guards the deque and both
 * flags. Stopping takes effect only once the deque is empty.
 */
#include "SerialQueue.h"

#include <utility>

namespace stashbin {

SerialQueue::SerialQueue() : thread_([this] { run(); }) {}

SerialQueue::~SerialQueue() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::post(std::function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::waitForIdle() {
    std::unique_lock lock(mutex_);
    // An empty deque is not enough: the last piece may still be running.
    idle_.wait(lock, [this] { return work_.empty() && !busy_; });
}

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        if (work_.empty()) {
            return;  // stopping, and everything posted has run
        }
        std::function<void()> next = std::move(work_.front());
        work_.pop_front();
        busy_ = true;
        // Other threads can post while the work runs.
        lock.unlock();
        next();
        next = nullptr;  // whatever the work captured dies on this thread
        lock.lock();
        // Cleared after the captures are gone, so waitForIdle() also waits for their destruction.
        busy_ = false;
        if (work_.empty()) {
            idle_.notify_all();
        }
    }
}

}  // namespace stashbin
