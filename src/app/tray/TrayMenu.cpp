#include "TrayMenu.h"

#include "RecordingPause.h"

#include <QAction>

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

}  // namespace stashbin
