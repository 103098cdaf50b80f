// Runs the real capture on the X display, for the X11 tests: the history store
// on the directory given as the only argument, run by the history service,
// and the monitor's capture thread reading the clipboard through
// X11ClipboardSource, with the frontmost application read on a connection of
// its own, and PNG encoding; in an event loop until killed (each row is
// committed before it is reported, so a kill loses nothing reported).
//
// Standard output: "ready" once the capture thread runs, then
// "saved <id> <type>" for every row that enters the history, as the service's
// snapshots show them (so the tests never take a lock on the file while the
// capture may be saving; they read the file itself once this process is gone).

#include "ClipboardMonitor.h"
#include "ClipboardStore.h"
#include "HistoryService.h"
#include "PngEncoder.h"
#include "StoreError.h"
#include "X11ClipboardSource.h"
#include "X11Connection.h"
#include "X11FrontmostApp.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Prints the rows that are new in the latest snapshot (texts, links and
// images alike), oldest first. Runs on the GUI thread.
class RowReporter {
public:
    explicit RowReporter(const stashbin::HistoryService& history) : history_(history) {}

    void report() {
        const auto snapshot = history_.snapshot();
        std::vector<std::pair<std::int64_t, QString>> rows;
        for (const auto* list : {&snapshot->all, &snapshot->images}) {
            for (const stashbin::ClipItem& row : *list) {
                if (row.id && *row.id > lastId_) {
                    rows.emplace_back(*row.id, row.contentType);
                }
            }
        }
        std::sort(rows.begin(), rows.end());
        for (const auto& [id, type] : rows) {
            lastId_ = id;
            std::printf("saved %lld %s\n", static_cast<long long>(id), qPrintable(type));
        }
        std::fflush(stdout);
    }

private:
    const stashbin::HistoryService& history_;
    std::int64_t lastId_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATA_DIRECTORY\n", argv[0]);
        return 2;
    }
    try {
        stashbin::ClipboardStore store(QString::fromLocal8Bit(argv[1]));
        stashbin::HistoryService history(store, stashbin::systemClock());

        QString error;
        auto clipboardConnection = stashbin::X11Connection::open({}, &error);
        auto frontmostConnection = stashbin::X11Connection::open({}, &error);
        if (!clipboardConnection || !frontmostConnection) {
            std::fprintf(stderr, "capture_driver: %s\n", qPrintable(error));
            return 1;
        }
        auto source = stashbin::X11ClipboardSource::create(std::move(clipboardConnection), &error);
        if (!source) {
            std::fprintf(stderr, "capture_driver: %s\n", qPrintable(error));
            return 1;
        }
        stashbin::X11FrontmostApp frontmostApp(frontmostConnection->get(),
                                               frontmostConnection->root());

        RowReporter reporter(history);
        QObject::connect(&history, &stashbin::HistoryService::changed, &app,
                         [&reporter] { reporter.report(); });

        stashbin::ClipboardMonitor monitor(*source, frontmostApp, history,
                                           &stashbin::PngEncoder::toPng);
        monitor.start();
        std::printf("ready\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    } catch (const stashbin::StoreError& e) {
        std::fprintf(stderr, "capture_driver: %s\n", e.what());
        return 1;
    }
}
