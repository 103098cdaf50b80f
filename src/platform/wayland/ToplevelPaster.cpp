#include "ToplevelPaster.h"

#include "WaylandConnection.h"

#include <wayland-client.h>

#include <poll.h>

#include <utility>
#include <vector>

namespace stashbin {
namespace {

using namespace std::chrono_literals;

// How long the keys and the round trip after them may take beyond the
// patience.
constexpr auto kDeliveryWait = 1s;
constexpr std::chrono::milliseconds kNoWait{-1};

}  // namespace

ToplevelPaster::ToplevelPaster(QStringList ownAppIds, QString compositor)
    : compositor_(std::move(compositor)), windows_(std::move(ownAppIds)) {}

ToplevelPaster::~ToplevelPaster() {
    stop();
    if (typing_ && typing_->sync != nullptr) {
        wl_callback_destroy(typing_->sync);
    }
}

bool ToplevelPaster::connect(const char* displayName, QString* error) {
    connection_ = WaylandConnection::open(
        displayName,
        [this](wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) { onGlobal(registry, name, interface, version); },
        error);
    return connection_ != nullptr;
}

bool ToplevelPaster::roundTrip(std::unique_lock<std::mutex>& lock, Clock::time_point deadline) {
    const bool answered = connection_->roundTrip(deadline, &lock);
    if (connection_->broken()) {
        markBroken();
    }
    return answered && !broken_;
}

void ToplevelPaster::start() {
    thread_ = std::thread(&ToplevelPaster::run, this);
}

void ToplevelPaster::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    connection_->wake();
    thread_.join();
}

void ToplevelPaster::windowsChanged() {
    changed_.notify_all();
}

void ToplevelPaster::markBroken() {
    broken_ = true;
    changed_.notify_all();
}

std::optional<PasteTarget> ToplevelPaster::activeWindow() {
    const std::lock_guard lock(mutex_);
    return broken_ ? std::nullopt : windows_.target();
}

std::optional<QString> ToplevelPaster::activatedAppId() const {
    const std::lock_guard lock(mutex_);
    return broken_ ? std::nullopt : windows_.activatedAppId();
}

PasteResult ToplevelPaster::pasteInto(const PasteTarget& target,
                                      std::chrono::milliseconds patience) {
    const auto deadline = Clock::now() + patience;
    const auto typedBy = deadline + kDeliveryWait;
    const PasteResult gone{PasteResult::Outcome::TargetGone,
                           QStringLiteral("the window to paste into was closed")};
    const PasteResult broken{PasteResult::Outcome::Failed,
                             QStringLiteral("the connection to %1 broke").arg(compositor_)};
    std::unique_lock lock(mutex_);
    for (;;) {
        // Until the compositor names the target activated again.
        for (;;) {
            if (broken_) {
                return broken;
            }
            const ToplevelWindows::Window* window = windows_.find(target.window);
            if (window == nullptr) {
                return gone;
            }
            if (window->activated) {
                break;
            }
            if (Clock::now() >= deadline) {
                return {PasteResult::Outcome::FocusNotBack,
                        QStringLiteral("the window to paste into did not get the focus back "
                                       "within %1 ms")
                            .arg(patience.count())};
            }
            changed_.wait_until(lock, deadline);
        }
        // The connection's thread types; the lock is given up while waiting.
        typing_.emplace();
        typing_->window = target.window;
        typing_->key = target.keystroke.key;
        connection_->wake();
        while (!typing_->outcome && !broken_) {
            if (changed_.wait_until(lock, typedBy) == std::cv_status::timeout &&
                !typing_->outcome) {
                const QString key = pasteKeyName(target.keystroke.key);
                if (typing_->sync == nullptr) {
                    typing_.reset();  // the keys never go
                    return {PasteResult::Outcome::Failed,
                            QStringLiteral("%1 did not take the %2 keystroke in time")
                                .arg(compositor_, key)};
                }
                // The keys are queued for the compositor, which types them
                // when it reads them.
                typing_->outcome = Typing::Outcome::Broken;  // its answer is dropped
                return {PasteResult::Outcome::SentUnconfirmed,
                        QStringLiteral("%1 did not confirm the %2 keystroke in time; it may "
                                       "still arrive")
                            .arg(compositor_, key)};
            }
        }
        const std::optional<Typing::Outcome> outcome = typing_->outcome;
        if (typing_->sync == nullptr) {
            typing_.reset();
        }
        if (!outcome || *outcome == Typing::Outcome::Broken) {
            return broken;
        }
        switch (*outcome) {
            case Typing::Outcome::Typed:
                return {PasteResult::Outcome::Sent, {}};
            case Typing::Outcome::TargetGone:
                return gone;
            case Typing::Outcome::FocusMoved:
            case Typing::Outcome::Broken:
                break;
        }
        // The activation moved on before the keys went: wait for it again.
    }
}

void ToplevelPaster::run() {
    std::unique_lock lock(mutex_);
    std::vector<pollfd> none;
    std::chrono::milliseconds timeout = kNoWait;
    while (!stopping_ && !broken_) {
        if (!connection_->poll(none, timeout, &lock)) {
            markBroken();
            break;
        }
        timeout = advanceTyping();
    }
    if (typing_ && !typing_->outcome) {
        typing_->outcome = Typing::Outcome::Broken;
    }
    changed_.notify_all();
}

std::chrono::milliseconds ToplevelPaster::advanceTyping() {
    if (!typing_ || typing_->outcome || typing_->sync != nullptr) {
        return kNoWait;
    }
    const ToplevelWindows::Window* window = windows_.find(typing_->window);
    if (window == nullptr || !window->activated) {
        typing_->outcome =
            window == nullptr ? Typing::Outcome::TargetGone : Typing::Outcome::FocusMoved;
        changed_.notify_all();
        return kNoWait;
    }
    if (!typing_->keysAt) {
        prepareKeys();
        typing_->keysAt = Clock::now() + kKeysSettle;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*typing_->keysAt - Clock::now());
    if (left > 0ms) {
        return left;
    }
    sendKeys(typing_->key);
    static const wl_callback_listener listener{&ToplevelPaster::onSyncDone};
    typing_->sync = wl_display_sync(connection_->display());
    wl_callback_add_listener(typing_->sync, &listener, this);
    return kNoWait;
}

void ToplevelPaster::onSyncDone(void* data, wl_callback* callback, std::uint32_t) {
    auto* self = static_cast<ToplevelPaster*>(data);
    wl_callback_destroy(callback);
    if (self->typing_ && self->typing_->sync == callback) {
        self->typing_->sync = nullptr;
        if (!self->typing_->outcome) {
            self->typing_->outcome = Typing::Outcome::Typed;
        }
        self->changed_.notify_all();
    }
}

}  // namespace stashbin
