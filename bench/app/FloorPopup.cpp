// Benchmark floor: the least a Qt Widgets program can do to show a 360x500
// popup on Super+Shift+V. It takes the same X key grab as Stashbin and maps one
// plain popup window, made once and reused; the hotkey pressed while it is open
// closes it. Nothing else: no store, no content.

#include "X11HotKeyGrab.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QWidget>

#include <cstdio>

namespace {

class FloorPopup final : public QWidget {
public:
    FloorPopup() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
        setWindowTitle(QStringLiteral("Floor popup"));
        setFixedSize(360, 500);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->nativeScanCode() == stashbin::X11HotKeyGrab::kKeycode &&
            !event->isAutoRepeat()) {
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    FloorPopup popup;
    stashbin::X11HotKeyGrab grab;
    const auto status = grab.grab([&popup] {
        if (popup.isVisible()) {
            popup.close();
            return;
        }
        popup.move(QCursor::pos());
        popup.show();
        popup.activateWindow();
    });
    if (status != stashbin::HotKeyGrab::Status::Grabbed) {
        std::fprintf(stderr, "floor_popup: cannot grab Super+Shift+V\n");
        return 1;
    }
    return QApplication::exec();
}
