#include "SerialQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace stashbin {
namespace {

// Work posted from several threads runs one piece at a time, each thread's in
// its order, all on one thread that is not a poster's.
TEST(SerialQueue, RunsWorkOneAtATimeInPostingOrderOnItsOwnThread) {
    constexpr int kPosters = 4;
    constexpr int kEach = 500;
    std::vector<std::vector<int>> seen(kPosters);  // only the queue's thread writes
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::mutex threadsMutex;
    std::vector<std::thread::id> workers;
    {
        SerialQueue queue;
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p) {
            posters.emplace_back([&, p] {
                for (int i = 0; i < kEach; ++i) {
                    queue.post([&, p, i] {
                        if (running.fetch_add(1) != 0) {
                            overlapped = true;
                        }
                        seen[static_cast<std::size_t>(p)].push_back(i);
                        {
                            const std::lock_guard lock(threadsMutex);
                            if (workers.empty() || workers.back() != std::this_thread::get_id()) {
                                workers.push_back(std::this_thread::get_id());
                            }
                        }
                        running.fetch_sub(1);
                    });
                }
            });
        }
        for (std::thread& poster : posters) {
            poster.join();
        }
        queue.waitForIdle();
        for (const auto& each : seen) {
            ASSERT_EQ(each.size(), static_cast<std::size_t>(kEach));
        }
    }
    EXPECT_FALSE(overlapped);
    for (const auto& each : seen) {
        EXPECT_TRUE(std::is_sorted(each.begin(), each.end()));
    }
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_NE(workers.front(), std::this_thread::get_id());
}

// waitForIdle() waits for the piece that runs, not only for an empty queue;
// destruction runs everything posted before it, then joins.
TEST(SerialQueue, WaitsForRunningWorkAndDrainsAtDestruction) {
    std::atomic<bool> release{false};
    std::atomic<bool> slowDone{false};
    std::atomic<int> after{0};
    auto queue = std::make_unique<SerialQueue>();
    queue->post([&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        slowDone = true;
    });
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    queue->waitForIdle();
    EXPECT_TRUE(slowDone) << "waitForIdle() returned while work ran";
    releaser.join();

    // Posted behind a piece that is still running when destruction starts.
    release = false;
    queue->post([&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 100; ++i) {
        queue->post([&] { after.fetch_add(1); });
    }
    std::thread releaser2([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    queue.reset();
    releaser2.join();
    EXPECT_EQ(after, 100);
}

}  // namespace
}  // namespace stashbin
