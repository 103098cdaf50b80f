#include "PasteRunner.h"

#include <QPointer>

#include <cstdio>
#include <utility>

namespace stashbin {

namespace {

// Wraps `done` so that it runs on the GUI thread, and only while `context` is
// alive. Built on the GUI thread; the wrapper may be called on any thread.
template <typename Result>
std::function<void(Result)> deliverTo(QObject* runner, QObject* context,
                                      std::function<void(Result)> done) {
    // The empty function is what the jobs test before delivering. A null context therefore drops
    // the answer even when `done` is set.
    if (!done || context == nullptr) {
        return {};
    }
    // The guard is tested inside the queued event, not here: on the GUI thread nothing can destroy
    // the context between the test and the call.
    return [runner, guard = QPointer<QObject>(context), done = std::move(done)](Result result) {
        // The runner outlives its thread, so it is alive here; the event is
        // dropped should it go before the event is delivered.
        QMetaObject::invokeMethod(
            runner,
            [guard, done, result = std::move(result)]() mutable {
                if (guard) {
                    done(std::move(result));
                }
            },
            Qt::QueuedConnection);
    };
}

}  // namespace

PasteRunner::PasteRunner(std::unique_ptr<WindowPaster> paster, std::chrono::milliseconds patience)
    : paster_(std::move(paster)), patience_(patience) {}

PasteRunner::~PasteRunner() {
    // A paste may be waiting for the desktop to ask the user: it ends now,
    // so that the queue below stops soon.
    if (paster_) {
        paster_->interrupt();
    }
}

void PasteRunner::findActiveWindow(QObject* context, std::function<void(ActiveWindow)> done) {
    queue_.post([this, deliver = deliverTo(this, context, std::move(done))] {
        ActiveWindow answer;
        try {
            answer.target = paster_->activeWindow();
            if (!answer.target) {
                // Asked in the same job as the look-up, so no other queued job can use the paster
                // in between.
                answer.whyNone = paster_->whyNoActiveWindow();
            }
        } catch (...) {
            answer = {std::nullopt, QStringLiteral("out of memory")};
        }
        if (deliver) {
            deliver(std::move(answer));
        }
    });
}

void PasteRunner::paste(const PasteTarget& target, QObject* context,
                        std::function<void(PasteResult)> done) {
    // `target` is captured by copy, since the caller's reference may be gone when the job runs.
    queue_.post([this, target, deliver = deliverTo(this, context, std::move(done))] {
        PasteResult result;
        try {
            result = paster_->pasteInto(target, patience_);
        } catch (...) {
            result = {PasteResult::Outcome::Failed, QStringLiteral("out of memory")};
        }
        report(result);
        if (deliver) {
            deliver(std::move(result));
        }
    });
}

void PasteRunner::reportNothingPasted(const QString& reason) {
    std::fprintf(stderr, "stashbin: nothing pasted: %s\n", reason.toLocal8Bit().constData());
}

void PasteRunner::report(const PasteResult& result) {
    switch (result.outcome) {
        case PasteResult::Outcome::Sent:
            break;
        case PasteResult::Outcome::SentUnconfirmed:
            std::fprintf(stderr, "stashbin: paste sent, not confirmed: %s\n",
                         result.reason.toLocal8Bit().constData());
            break;
        case PasteResult::Outcome::TargetGone:
        case PasteResult::Outcome::FocusNotBack:
        case PasteResult::Outcome::Failed:
            reportNothingPasted(result.reason);
            break;
    }
}

}  // namespace stashbin
