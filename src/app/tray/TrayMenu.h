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
// A double click that reaches the menu before any press of its own since
// it was shown is dropped: it is the second half of a quick second click on
// the tray icon, which Qt can deliver to the menu that click has just opened
// (see TrayIconRightClicks), and QMenu would take it for a press of its own
// (outside the menu it closes it, on an item it chooses it on the release).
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

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool pressedSinceShown_ = false;
    QAction* showHistory_;
    QAction* pauseRecording_;
    QAction* clearHistory_;
    QAction* quit_;
};

}  // namespace stashbin
