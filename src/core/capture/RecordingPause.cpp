/*
 * Swaps the pause flag atomically and signals only when the swap changed its value.
 */
#include "RecordingPause.h"

namespace stashbin {

RecordingPause::RecordingPause(QObject* parent) : QObject(parent) {}

void RecordingPause::setPaused(bool paused) {
    if (paused_.exchange(paused, std::memory_order_acq_rel) != paused) {
        emit pausedChanged(paused);
    }
}

}  // namespace stashbin
