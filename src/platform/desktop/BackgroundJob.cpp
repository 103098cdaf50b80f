#include "BackgroundJob.h"

namespace stashbin {

BackgroundJob::~BackgroundJob() {
    {
        const std::lock_guard guard(handoff_->lock);
        handoff_->receiver = nullptr;
    }
    // A result posted before takes its event with it.
    receiver_.reset();
}

}  // namespace stashbin
