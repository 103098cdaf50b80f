#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace stashbin {

// One thread of ours that runs posted work one piece at a time, in the order
// it was posted.
//
// Threads: post() and waitForIdle() from any thread except the queue's own
// (waitForIdle() there would wait for itself). The destructor, on the thread
// that owns the queue, lets the work already posted finish, then joins.
// Work must not throw: an exception escaping it ends the process.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void post(std::function<void()> work);
    // Returns once everything posted before the call has run.
    void waitForIdle();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> work_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace stashbin
