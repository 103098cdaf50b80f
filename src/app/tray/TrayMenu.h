#pragma once

#include <QMenu>

class QAction;

namespace stashbin {

class RecordingPause;

// The tray icon's context menu: "Show History", "Pause Recording" (checked
// while recording is paused), "Clear History" and "Quit Stashbin".
//
// The pause item sets `pause` and follows it, whoever changes it (a
// `stashbin --pause` from a script checks it too). The other items only
// announce the request; the owner of the popup, the history and the process
// carries it out.
//
// Holds `pause` by reference; it must outlive the menu. Main thread only.
class TrayMenu final : public QMenu {
    Q_OBJECT

public:
    explicit TrayMenu(RecordingPause& pause, QWidget* parent = nullptr);

    QAction* showHistoryAction() const { return showHistory_; }
    QAction* pauseAction() const { return pauseRecording_; }
    QAction* clearHistoryAction() const { return clearHistory_; }
    QAction* quitAction() const { return quit_; }

signals:
    void showHistoryRequested();
    void clearHistoryRequested();
    void quitRequested();

private:
    QAction* showHistory_;
    QAction* pauseRecording_;
    QAction* clearHistory_;
    QAction* quit_;
};

}  // namespace stashbin
