// A clipboard client of our own for the X11 capture tests, and the image
// checks those tests need:
//
//   capture_helper make-image WIDTH HEIGHT SEED FILE FORMAT   writes a test image
//   capture_helper same-pixels FILE_A FILE_B                  exit 0 when both decode alike
//   capture_helper offer-image IMAGE_FILE                     owns the clipboard with an image
//   capture_helper offer-image-and-text IMAGE_FILE TEXT       owns the clipboard with both
//   capture_helper offer-secret TEXT                          text with a password manager's hint
//
// The offer commands print "offering" once they own the CLIPBOARD selection
// and serve it until another client takes it (or 60 s pass), like a real
// application that copied something.

#include "TestImages.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

int offer(QMimeData* mime) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, [clipboard](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) {
            QCoreApplication::quit();
        }
    });
    clipboard->setMimeData(mime, QClipboard::Clipboard);
    if (!clipboard->ownsClipboard()) {
        std::fprintf(stderr, "capture_helper: could not take the clipboard\n");
        return 1;
    }
    std::printf("offering\n");
    std::fflush(stdout);
    QTimer::singleShot(60000, [] { QCoreApplication::exit(3); });
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    const QByteArray command = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (command.startsWith("offer-")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);

    if (command == "make-image" && argc == 7) {
        const QImage image = stashbin::testing::patternImage(std::atoi(argv[2]), std::atoi(argv[3]),
                                                             std::atoi(argv[4]));
        return image.save(QString::fromLocal8Bit(argv[5]), argv[6]) ? 0 : 1;
    }
    if (command == "same-pixels" && argc == 4) {
        const QImage a =
            QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_ARGB32);
        const QImage b =
            QImage(QString::fromLocal8Bit(argv[3])).convertToFormat(QImage::Format_ARGB32);
        if (a.isNull() || a != b) {
            std::fprintf(stderr, "capture_helper: pixels differ (%dx%d vs %dx%d)\n", a.width(),
                         a.height(), b.width(), b.height());
            return 1;
        }
        return 0;
    }
    if ((command == "offer-image-and-text" && argc == 4) ||
        (command == "offer-image" && argc == 3)) {
        const QImage image(QString::fromLocal8Bit(argv[2]));
        if (image.isNull()) {
            std::fprintf(stderr, "capture_helper: cannot read %s\n", argv[2]);
            return 1;
        }
        auto* mime = new QMimeData;
        mime->setImageData(image);
        if (argc == 4) {
            mime->setText(QString::fromLocal8Bit(argv[3]));
        }
        return offer(mime);
    }
    if (command == "offer-secret" && argc == 3) {
        auto* mime = new QMimeData;
        mime->setText(QString::fromLocal8Bit(argv[2]));
        mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
        return offer(mime);
    }
    std::fprintf(stderr,
                 "usage: capture_helper make-image WIDTH HEIGHT SEED FILE FORMAT\n"
                 "       capture_helper same-pixels FILE_A FILE_B\n"
                 "       capture_helper offer-image IMAGE_FILE\n"
                 "       capture_helper offer-image-and-text IMAGE_FILE TEXT\n"
                 "       capture_helper offer-secret TEXT\n");
    return 2;
}
