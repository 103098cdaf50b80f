#pragma once

#include "ClipboardSource.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace stashbin::testing {

// An in-memory clipboard as the capture thread sees it. The test offers
// content from its own thread; the capture thread waits for the change and
// reads it, as it would from an X server.
//
// offer() replaces the content and counts as one change (any number of
// offers before the next waitForChange() give one Changed); setInitial()
// replaces it without a change, like the owner present when a real source is
// created (or its owner quitting, with no offers). A read of a target answers
// with the ClipboardData the test gave (Ok with the bytes, or a failure
// status), Refused for a target not offered.
//
// Owners: each offer() is a new owner. A read after targets() answers only
// for the owner whose targets that call returned: once offer() has replaced
// it, every read says Replaced until targets() is called again.
// offerAfterTargets() makes such a change happen right after the next
// targets() call has answered, as a program that copies between a capture's
// two requests.
// While blockReads is set, a read waits until interrupt() (Interrupted) or
// until 10 s pass (TimedOut), like a frozen owner. An empty offer still
// answers targets() with Ok and no names.
//
// Threads: every member may be called from any thread.
class MemoryClipboardSource final : public ClipboardSource {
public:
    struct Offer {
        QString target;
        ClipboardData data;
    };

    static ClipboardData ok(QByteArray bytes) {
        return {ClipboardData::Status::Ok, std::move(bytes)};
    }
    static ClipboardData failed(ClipboardData::Status status) { return {status, {}}; }

    void offer(std::vector<Offer> offers) {
        const std::lock_guard lock(mutex_);
        replaceOwner(std::move(offers));
    }
    // The next targets() call answers for the present owner, then `offers`
    // replace it as offer() would.
    void offerAfterTargets(std::vector<Offer> offers) {
        const std::lock_guard lock(mutex_);
        nextOwner_ = std::move(offers);
    }
    void offerText(const QByteArray& utf8) { offer({{QStringLiteral("UTF8_STRING"), ok(utf8)}}); }

    void setInitial(std::vector<Offer> offers) {
        const std::lock_guard lock(mutex_);
        offers_ = std::move(offers);
    }

    void setBlockReads(bool block) {
        const std::lock_guard lock(mutex_);
        blockReads_ = block;
    }

    // Calls of targets() so far, the times they were made, and reads.
    int targetsCalls() const {
        const std::lock_guard lock(mutex_);
        return static_cast<int>(targetsTimes_.size());
    }
    std::vector<Clock::time_point> targetsTimes() const {
        const std::lock_guard lock(mutex_);
        return targetsTimes_;
    }
    QStringList readTargets() const {
        const std::lock_guard lock(mutex_);
        return reads_;
    }
    // True once a read is blocked (see blockReads), false after `timeout`.
    bool waitForBlockedRead(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return woken_.wait_for(lock, timeout, [this] { return readBlocked_; });
    }

    Wake waitForChange(Clock::time_point deadline) override {
        std::unique_lock lock(mutex_);
        const bool woke =
            woken_.wait_until(lock, deadline, [this] { return changed_ || interrupted_; });
        if (interrupted_) {
            return Wake::Interrupted;
        }
        if (!woke) {
            return Wake::Deadline;
        }
        changed_ = false;
        return Wake::Changed;
    }

    ClipboardTargets targets() override {
        const std::lock_guard lock(mutex_);
        targetsTimes_.push_back(Clock::now());
        if (interrupted_) {
            return {ClipboardData::Status::Interrupted, {}};
        }
        if (targetsStatus_ != ClipboardData::Status::Ok) {
            return {targetsStatus_, {}};
        }
        ClipboardTargets offered{ClipboardData::Status::Ok, {}};
        for (const Offer& o : offers_) {
            offered.names.append(o.target);
        }
        checkedOwner_ = owner_;
        if (nextOwner_) {
            replaceOwner(*std::exchange(nextOwner_, std::nullopt));
        }
        return offered;
    }

    // Makes targets() fail with `status` (Ok again: answers normally).
    void setTargetsStatus(ClipboardData::Status status) {
        const std::lock_guard lock(mutex_);
        targetsStatus_ = status;
    }

    ClipboardData read(const QString& target) override {
        std::unique_lock lock(mutex_);
        reads_.append(target);
        if (blockReads_) {
            readBlocked_ = true;
            woken_.notify_all();
            const bool woke =
                woken_.wait_for(lock, std::chrono::seconds(10), [this] { return interrupted_; });
            return failed(woke ? ClipboardData::Status::Interrupted
                               : ClipboardData::Status::TimedOut);
        }
        if (interrupted_) {
            return failed(ClipboardData::Status::Interrupted);
        }
        if (checkedOwner_ && *checkedOwner_ != owner_) {
            return failed(ClipboardData::Status::Replaced);
        }
        for (const Offer& o : offers_) {
            if (o.target == target) {
                return o.data;
            }
        }
        return failed(ClipboardData::Status::Refused);
    }

    void interrupt() override {
        const std::lock_guard lock(mutex_);
        interrupted_ = true;
        woken_.notify_all();
    }

private:
    void replaceOwner(std::vector<Offer> offers) {
        offers_ = std::move(offers);
        ++owner_;
        changed_ = true;
        woken_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable woken_;
    std::vector<Offer> offers_;
    int owner_ = 0;                    // one more for each offer()
    std::optional<int> checkedOwner_;  // the owner the last targets() answered for
    std::optional<std::vector<Offer>> nextOwner_;
    bool changed_ = false;
    bool interrupted_ = false;
    bool blockReads_ = false;
    bool readBlocked_ = false;
    ClipboardData::Status targetsStatus_ = ClipboardData::Status::Ok;
    std::vector<Clock::time_point> targetsTimes_;
    QStringList reads_;
};

}  // namespace stashbin::testing
