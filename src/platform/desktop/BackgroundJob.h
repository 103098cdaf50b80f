#pragma once

#include <QMetaObject>
#include <QObject>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace stashbin {

// Runs one blocking job (a talk with another program: GNOME's settings
// database, sway's socket) on a thread of its own and hands its result to a
// callback on the thread that started it, from that thread's event loop.
//
// The job bounds its own waits. Destroying this object never waits for it:
// the result is then dropped, the callback is not called, and the thread ends
// by itself once the job returns. So the job must own everything it uses
// (capture by value) and must not touch the starter's objects.
//
// A thread that cannot be started is told in one line on standard error; the
// callback is then never called.
//
// Threads: made and destroyed on a thread with an event loop (the GUI
// thread); `done` runs there.
class BackgroundJob final {
public:
    template <typename Work, typename Done>
    BackgroundJob(Work work, Done done);
    ~BackgroundJob();

    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

private:
    // What the job's thread shares with this object: where the result goes,
    // or null once this object is gone. Posting and clearing hold the lock.
    struct Handoff {
        std::mutex lock;
        QObject* receiver = nullptr;
    };

    std::unique_ptr<QObject> receiver_;
    std::shared_ptr<Handoff> handoff_;
};

template <typename Work, typename Done>
BackgroundJob::BackgroundJob(Work work, Done done)
    : receiver_(std::make_unique<QObject>()), handoff_(std::make_shared<Handoff>()) {
    handoff_->receiver = receiver_.get();
    try {
        std::thread([handoff = handoff_, work = std::move(work), done = std::move(done)]() mutable {
            auto result = work();
            const std::lock_guard guard(handoff->lock);
            if (handoff->receiver) {
                QMetaObject::invokeMethod(
                    handoff->receiver,
                    [done = std::move(done), result = std::move(result)]() mutable {
                        done(std::move(result));
                    },
                    Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "stashbin: cannot start a thread: %s\n", e.what());
    }
}

}  // namespace stashbin
