// Renders the application icon, the 🦞 of the tray, from the colour emoji font
// into PNG files of the hicolor icon theme:
//   stashbin_render_icons OUTPUT_DIR SIZE...
// writes OUTPUT_DIR/hicolor/<SIZE>x<SIZE>/apps/stashbin.png for each size.
// Fails when the font draws nothing (the emoji font is missing).
#include "EmojiIconEngine.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR SIZE...\n", argv[0]);
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const stashbin::EmojiIconEngine engine(QStringLiteral("🦞"));
    for (int i = 2; i < argc; ++i) {
        const int size = QByteArray(argv[i]).toInt();
        const QImage image = engine.render(QSize(size, size));
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y) {
            for (int x = 0; x < image.width() && !drawn; ++x) {
                drawn = qAlpha(image.pixel(x, y)) != 0;
            }
        }
        if (size <= 0 || !drawn) {
            std::fprintf(stderr,
                         "stashbin_render_icons: nothing drawn at size %s (is Noto Color Emoji "
                         "installed?)\n",
                         argv[i]);
            return 1;
        }
        const QString directory = QStringLiteral("%1/hicolor/%2x%2/apps").arg(output).arg(size);
        if (!QDir().mkpath(directory) || !image.convertToFormat(QImage::Format_ARGB32)
                                              .save(directory + QStringLiteral("/stashbin.png"))) {
            std::fprintf(stderr, "stashbin_render_icons: cannot write %s\n", qPrintable(directory));
            return 1;
        }
    }
    return 0;
}
