#include "TrayMenu.h"

#include "RecordingPause.h"

#include <QAction>
#include <QMouseEvent>
#include <QShowEvent>

namespace stashbin {

TrayMenu::TrayMenu(RecordingPause& pause, QWidget* parent)
    : QMenu(parent),
      showHistory_(addAction(QStringLiteral("Show History"))),
      pauseRecording_(addAction(QStringLiteral("Pause Recording"))),
      clearHistory_(addAction(QStringLiteral("Clear History"))),
      quit_(nullptr) {
    addSeparator();
    quit_ = addAction(QStringLiteral("Quit Stashbin"));

    pauseRecording_->setCheckable(true);
    pauseRecording_->setChecked(pause.isPaused());
    connect(pauseRecording_, &QAction::toggled, &pause, &RecordingPause::setPaused);
    connect(&pause, &RecordingPause::pausedChanged, pauseRecording_, &QAction::setChecked);

    connect(showHistory_, &QAction::triggered, this, &TrayMenu::showHistoryRequested);
    connect(clearHistory_, &QAction::triggered, this, &TrayMenu::clearHistoryRequested);
    connect(quit_, &QAction::triggered, this, &TrayMenu::quitRequested);
}

void TrayMenu::showEvent(QShowEvent* event) {
    pressedSinceShown_ = false;
    QMenu::showEvent(event);
}

void TrayMenu::mousePressEvent(QMouseEvent* event) {
    pressedSinceShown_ = true;
    QMenu::mousePressEvent(event);
}

void TrayMenu::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!pressedSinceShown_) {
        event->accept();  // the second half of the click on the icon that opened the menu
        return;
    }
    QMenu::mouseDoubleClickEvent(event);
}

}  // namespace stashbin
