#pragma once

#include <QObject>

#include <atomic>

namespace stashbin {

// Whether copies are recorded right now: the one place that knows. The tray
// menu and the `--pause`/`--resume` requests set it; the clipboard monitor
// reads it before each capture; the tray icon shows it. It starts running
// (not paused) and is never stored, so a pause ends when Stashbin does.
//
// Threads: setPaused() and the signal on the thread that created it (the
// GUI thread); isPaused() from any thread.
class RecordingPause final : public QObject {
    Q_OBJECT

public:
    explicit RecordingPause(QObject* parent = nullptr);

    bool isPaused() const { return paused_.load(std::memory_order_acquire); }

    // Emits pausedChanged when the state changes; a repeat does nothing.
    void setPaused(bool paused);

signals:
    void pausedChanged(bool paused);

private:
    std::atomic<bool> paused_{false};
};

}  // namespace stashbin
