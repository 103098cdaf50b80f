// Latency of a search in the history popup: from a keystroke in the search
// field to the list painted with its results, the older matches of the whole
// history included (found on the service's thread, then delivered, listed and
// painted on the GUI thread), on the offscreen platform.
//
// The history: 500 texts, 20 of them of 10 MB (spread over the history, one
// among the listed rows). Each round types, one key at a time, a search that
// matches many entries ("entry 4"), one that matches the large entries by
// their leading part ("huge"), and one that matches nothing, so that every
// older entry is read ("zzq"); each is then emptied key by key with Backspace.
//
// Floor, measured in the same run: the keystroke that empties the search, up
// to the painted list of the 20 listed rows (nothing to look for). Printed:
// the median and the worst keystroke of each kind, the target (one frame,
// 16 ms, for the median) and the ratio to the floor's median. Reports only;
// the exit status is 0 unless the history cannot be made.

#include "ClipboardStore.h"
#include "HistoryService.h"
#include "MainPopover.h"
#include "MemoryPasteboard.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace stashbin;

constexpr int kEntries = 500;
constexpr int kLargeEvery = 25;  // 20 large entries among 500
constexpr qsizetype kLargeSize = 10 * 1000 * 1000;
constexpr int kRounds = 5;
constexpr double kTargetMs = 16.0;

void fill(ClipboardStore& store) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString large;
    const QString line = QStringLiteral("0123456789 abcdefghij klmnopqrst uvwxyz ABCDEF\n");
    while (large.size() < kLargeSize) {
        large += line;
    }
    for (int i = 0; i < kEntries; ++i) {  // oldest first
        ClipItem item;
        item.content = i % kLargeEvery == 12
                           ? QStringLiteral("Huge entry %1\n").arg(i) + large
                           : QStringLiteral("entry %1: some words copied from somewhere, %2")
                                 .arg(i)
                                 .arg(i * 7919 % 1000);
        item.sourceApp = QStringLiteral("Firefox");
        item.createdAt = now.addSecs(i - kEntries);
        store.save(std::move(item));
    }
}

// Sends one key to the search field, then waits until the popup has what it
// shows for the new text (the older matches arrived, when it looks for any)
// and the list has painted; returns the time from the key to the paint.
double keystroke(MainPopover& popover, QLineEdit& field, QWidget& rows, int key,
                 const QString& text) {
    QElapsedTimer timer;
    timer.start();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(&field, &release);
    while (popover.state().isSearchingHistory()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    rows.repaint();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
    std::vector<double> ms;
    double median() const {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    double worst() const { return *std::max_element(ms.begin(), ms.end()); }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "search_bench: no temporary directory\n");
        return 1;
    }
    const QString data = dir.filePath(QStringLiteral("data"));
    std::fprintf(stderr, "preparing a history of %d entries, %d of 10 MB (a minute or so)...\n",
                 kEntries, kEntries / kLargeEvery);
    {
        ClipboardStore store(data);
        fill(store);
    }

    ClipboardStore store(data);
    HistoryService service(store, systemClock());
    service.waitForIdle();
    QCoreApplication::processEvents();
    testing::MemoryPasteboard pasteboard;
    MainPopover popover(service, pasteboard, [] {});
    popover.show();
    while (!popover.windowHandle()->isExposed()) {
        QCoreApplication::processEvents();
    }
    popover.repaint();
    auto* field = popover.findChild<QLineEdit*>(QStringLiteral("searchField"));
    auto* list = popover.findChild<QAbstractItemView*>(QStringLiteral("clipList"));
    QWidget* rows = list->viewport();

    const std::vector<QString> searches = {QStringLiteral("entry 4"), QStringLiteral("huge"),
                                           QStringLiteral("zzq")};
    std::map<std::string, Figures> figures;
    std::map<std::string, std::size_t> shown;
    Figures floor;
    for (int round = 0; round < kRounds; ++round) {
        for (const QString& search : searches) {
            const std::string name = search.toStdString();
            for (const QChar c : search) {
                // Qt's key codes of ASCII letters, digits and space are their
                // upper-case characters.
                figures[name].ms.push_back(
                    keystroke(popover, *field, *rows, c.toUpper().unicode(), QString(c)));
            }
            shown[name] = static_cast<std::size_t>(list->model()->rowCount());
            for (qsizetype left = search.size(); left > 0; --left) {
                const double ms = keystroke(popover, *field, *rows, Qt::Key_Backspace, {});
                (left == 1 ? floor : figures[name + " (Backspace)"]).ms.push_back(ms);
            }
        }
    }

    std::printf("\n%-28s %9s %9s  %-12s %s\n", "keystroke → painted list", "median", "worst",
                "target", "ratio to floor");
    std::printf("%-28s %6.3f ms %6.3f ms\n", "floor: search emptied", floor.median(),
                floor.worst());
    for (const auto& [name, f] : figures) {
        const std::string label = "\"" + name + "\"";
        std::printf("%-28s %6.3f ms %6.3f ms  < %4.1f ms %s  %.2f", label.c_str(), f.median(),
                    f.worst(), kTargetMs, f.median() < kTargetMs ? "met   " : "MISSED",
                    f.median() / floor.median());
        if (const auto rowsShown = shown.find(name); rowsShown != shown.end()) {
            std::printf("  (%zu rows shown)", rowsShown->second);
        }
        std::printf("\n");
    }
    return 0;
}
