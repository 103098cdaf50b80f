// Runs the real capture on the X display, for the X11 tests: the history store
// on the directory given as the only argument, Qt's clipboard, the X11
// frontmost application, PNG encoding and a started monitor, in an event loop
// until killed.
//
// Standard output: "ready" once the monitor polls, then "saved <id> <type>"
// for every row that enters the history. The rows are read through the
// store's own connection, so the tests never take a lock on the file while the
// capture may be saving; they read the file itself once this process is gone.

#include "ClipboardMonitor.h"
#include "ClipboardStore.h"
#include "PngEncoder.h"
#include "QtPasteboard.h"
#include "StoreError.h"
#include "X11FrontmostApp.h"

#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

// Prints the rows added since the last call (texts, links and images alike).
class RowReporter {
public:
    explicit RowReporter(stashbin::ClipboardStore& store) : store_(store) {}

    void report() {
        const std::uint64_t stamp = store_.changeStamp();
        if (stamp == stamp_) {
            return;
        }
        stamp_ = stamp;
        std::vector<stashbin::ClipItem> rows = store_.recent(0, 100000);
        const std::vector<stashbin::ClipItem> images = store_.images();
        rows.insert(rows.end(), images.begin(), images.end());
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.id < b.id; });
        for (const stashbin::ClipItem& row : rows) {
            if (row.id && *row.id > lastId_) {
                lastId_ = *row.id;
                std::printf("saved %lld %s\n", static_cast<long long>(lastId_),
                            qPrintable(row.contentType));
            }
        }
        std::fflush(stdout);
    }

private:
    stashbin::ClipboardStore& store_;
    std::uint64_t stamp_ = 0;
    std::int64_t lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIRECTORY\n", argv[0]);
        return 2;
    }
    try {
        stashbin::ClipboardStore store(QString::fromLocal8Bit(argv[1]));
        stashbin::QtPasteboard pasteboard(QGuiApplication::clipboard());
        const auto frontmostApp = stashbin::X11FrontmostApp::create();
        if (!frontmostApp) {
            std::fprintf(stderr, "capture_driver: not running on X11\n");
            return 1;
        }
        stashbin::ClipboardMonitor monitor(store, pasteboard, *frontmostApp,
                                           store.imagesDirectory(), stashbin::systemClock(),
                                           &stashbin::PngEncoder::toPng);
        monitor.start();

        RowReporter reporter(store);
        QTimer reportTimer;
        QObject::connect(&reportTimer, &QTimer::timeout, [&reporter] {
            try {
                reporter.report();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "capture_driver: %s\n", e.what());
            }
        });
        reportTimer.start(100);

        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    } catch (const stashbin::StoreError& e) {
        std::fprintf(stderr, "capture_driver: %s\n", e.what());
        return 1;
    }
}
