// Stands in for the window a paste goes to, an editor or a terminal by its
// class: a window with the WM_CLASS given on the command line (on Wayland,
// with QT_QPA_PLATFORM=wayland, the app_id) that appends, to
// a log file, one line per key it receives (modifiers alone are not keys) with
// what it then reads from CLIPBOARD and PRIMARY, as a program that pastes on
// that key would:
//   key=Ctrl+V clipboard=<text> primary=<text>
// Usage: paste_target_window CLASS LOGFILE

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>

namespace {

class RecordingWindow final : public QWidget {
public:
    explicit RecordingWindow(QString logPath) : logPath_(std::move(logPath)) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Shift:
            case Qt::Key_Control:
            case Qt::Key_Alt:
            case Qt::Key_Meta:
            case Qt::Key_Super_L:
            case Qt::Key_Super_R:
                return;
            default:
                break;
        }
        const QString key = QKeySequence(event->modifiers() | Qt::Key(event->key()))
                                .toString(QKeySequence::PortableText);
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QString line = QStringLiteral("key=%1 clipboard=%2 primary=%3\n")
                                 .arg(key, clipboard->text(QClipboard::Clipboard),
                                      clipboard->text(QClipboard::Selection));
        QFile log(logPath_);
        if (log.open(QIODevice::Append)) {
            log.write(line.toUtf8());
        }
    }

private:
    QString logPath_;
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CLASS LOGFILE\n", argv[0]);
        return 2;
    }
    const QByteArray windowClass = argv[1];
    QApplication application(argc, argv);
    // A native Wayland window's app_id, set when the window is made.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(windowClass));
    RecordingWindow window(QString::fromLocal8Bit(argv[2]));
    window.setWindowTitle(QStringLiteral("paste target ") + QString::fromLatin1(windowClass));
    window.resize(300, 200);
    auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        window.show();
        return QApplication::exec();
    }
    window.winId();  // the X window exists from here on
    // WM_CLASS exactly as the program stood in for sets it, before mapping.
    // Instance and class, each ended by a NUL (the literal keeps its own).
    const QByteArray value = QByteArrayLiteral("paste-target\0") + windowClass + '\0';
    xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()), XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(value.size()),
                        value.constData());
    window.show();
    return QApplication::exec();
}
