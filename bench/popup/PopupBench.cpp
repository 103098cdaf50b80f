// Cost of opening the history popup and of one arrow key in it, with a
// realistic history (500 unpinned and 50 pinned rows, among them 50 images of
// 3840x2160) and a heavy one (20 texts of 10 MB each), on the offscreen
// platform. Opening = building a new MainPopover, showing it and painting it
// once, as the tray does at every opening (one HistoryService and one
// ThumbnailCache kept across openings, as the application keeps them: the
// popup reads the service's snapshot). The images tab is measured as opening
// the popup and switching to that tab with the Right key until it is painted;
// thumbnails are made on a worker, so a cold opening paints placeholders.
//
// Floors, measured in the same run: the same opening over an empty history,
// and the same key over an empty list. After the usual table, each figure is
// printed in milliseconds with its target and its ratio to the floor. Printed
// too: the first opening ever (a store opened afresh and read once by its
// service, no decoded thumbnails), and the GUI thread's share of a copy made
// while the popup is open (taking the new snapshot and painting it; the save
// itself runs on the service's thread and is not counted).
//
// Then, outside the benchmark library's timing: the GUI thread's longest
// stall while the images tab is first looked at right after start (a store,
// service and thumbnail cache made afresh over the 50 images, nothing decoded,
// every image queued for a thumbnail as the application does at start; the
// popup built and shown, then Right pressed until the images tab shows),
// probed with a 1 ms timer from the key until every visible row's thumbnail
// has arrived and been painted; against the same probe over the same time
// with nothing happening.

#include "ClipListModel.h"
#include "ClipboardStore.h"
#include "HistoryService.h"
#include "ImageFileReader.h"
#include "ImageRow.h"
#include "MainPopover.h"
#include "MemoryPasteboard.h"
#include "RowThumbnail.h"
#include "StallProbe.h"
#include "ThumbnailCache.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace stashbin;

const QDateTime kNow = QDateTime::currentDateTimeUtc();

ClipItem entry(const QString& content, qint64 msAgo) {
    ClipItem item;
    item.content = content;
    item.contentType =
        content.startsWith(QStringLiteral("https://")) ? kContentTypeUrl : kContentTypeText;
    item.sourceApp = QStringLiteral("Firefox");
    item.createdAt = kNow.addMSecs(-msAgo);
    return item;
}

// A screenshot-like 4K picture: gradients, panels and text, so that it
// compresses like a real one rather than like a flat fill.
QByteArray screenshotPng() {
    QImage picture(3840, 2160, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, 3840, 2160);
    gradient.setColorAt(0, QColor(40, 70, 120));
    gradient.setColorAt(1, QColor(200, 120, 60));
    painter.fillRect(picture.rect(), gradient);
    QRandomGenerator random(7);
    QFont font = painter.font();
    font.setPixelSize(22);
    painter.setFont(font);
    for (int panel = 0; panel < 12; ++panel) {
        const QRect box(random.bounded(3000), random.bounded(1600), 400 + random.bounded(800),
                        200 + random.bounded(500));
        painter.fillRect(box, QColor::fromRgb(random.generate() | 0xff000000));
        painter.setPen(Qt::white);
        for (int line = 0; line < box.height() / 28; ++line) {
            painter.drawText(box.left() + 10, box.top() + 28 * (line + 1),
                             QStringLiteral("line %1 of panel %2: lorem ipsum dolor sit amet")
                                 .arg(line)
                                 .arg(panel));
        }
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

// A history filled through `store` before start(); from then on the store is
// the service's.
struct History {
    QTemporaryDir dir;
    std::unique_ptr<ClipboardStore> store;
    std::unique_ptr<HistoryService> service;
    std::unique_ptr<ThumbnailCache> thumbnails;

    History() { store = std::make_unique<ClipboardStore>(dir.filePath(QStringLiteral("data"))); }

    // Opens the store afresh and starts its service; returns once the first
    // snapshot has reached this thread.
    void start() {
        service.reset();
        store = std::make_unique<ClipboardStore>(dir.filePath(QStringLiteral("data")));
        service = std::make_unique<HistoryService>(*store, systemClock());
        service->waitForIdle();
        QCoreApplication::processEvents();
        newThumbnails();
    }
    void newThumbnails() {
        thumbnails =
            std::make_unique<ThumbnailCache>(ImageFileReader(store->imagesDirectory()),
                                             ImageRow::kThumbnailSide, ImageRow::kCornerRadius);
    }
};

std::unique_ptr<History> realisticHistory() {
    auto history = std::make_unique<History>();
    ClipboardStore& store = *history->store;
    const QByteArray png = screenshotPng();
    QRandomGenerator random(11);
    qint64 age = 600LL * 86400 * 1000;
    const auto text = [&random](int n) {
        QString s = n % 5 == 0 ? QStringLiteral("https://example.org/articles/%1?ref=").arg(n)
                               : QStringLiteral("Entry %1: ").arg(n);
        const int words = 3 + random.bounded(n % 7 == 0 ? 120 : 25);
        for (int w = 0; w < words; ++w) {
            s += QStringLiteral("word%1 ").arg(random.bounded(1000));
        }
        if (n % 9 == 0) {
            s += QStringLiteral("\nsecond line ✓ 🎉");
        }
        return s;
    };
    for (int i = 0; i < 50; ++i) {  // pinned first, so that they are the oldest
        store.save(entry(text(i), age));
        age -= 60000;
    }
    for (const ClipItem& item : store.recent(0, 100)) {
        store.togglePin(*item.id);
    }
    for (int i = 0; i < 500; ++i) {
        if (i % 10 == 5) {
            ClipItem item = entry(kImageLabel, age);
            item.contentType = kContentTypeImage;
            item.isImage = true;
            item.imagePath = store.imagesDirectory() + QStringLiteral("/shot-%1.png").arg(i);
            QFile file(*item.imagePath);
            file.open(QIODevice::WriteOnly);
            file.write(png);
            file.close();
            store.save(item);
        } else {
            store.save(entry(text(50 + i), age));
        }
        age -= 60000;
    }
    history->start();
    return history;
}

std::unique_ptr<History> heavyHistory() {
    auto history = std::make_unique<History>();
    for (int i = 0; i < 20; ++i) {
        QString content = QStringLiteral("Huge entry %1\n").arg(i);
        const QString line = QStringLiteral("0123456789 abcdefghij klmnopqrst uvwxyz ABCDEF\n");
        while (content.size() < 10 * 1000 * 1000) {
            content += line;
        }
        history->store->save(entry(content, (20 - i) * 60000LL));
    }
    history->start();
    return history;
}

std::unique_ptr<History> emptyHistory() {
    auto history = std::make_unique<History>();
    history->start();
    return history;
}

std::map<std::string, std::unique_ptr<History>>& histories() {
    static std::map<std::string, std::unique_ptr<History>> all;
    return all;
}

History& history(const std::string& name) {
    return *histories().at(name);
}

testing::MemoryPasteboard& pasteboard() {
    static testing::MemoryPasteboard board;
    return board;
}

void pressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
}

QWidget* keyHandler(MainPopover& popover) {
    return popover.findChild<QWidget*>(QStringLiteral("keyHandler"));
}

// Builds, shows and paints a popup; with `images`, then switches to the
// images tab and paints that.
std::unique_ptr<MainPopover> openPopover(History& h, bool images) {
    auto popover = std::make_unique<MainPopover>(
        *h.service, pasteboard(), [] {}, systemClock(), h.thumbnails.get());
    popover->show();
    // A window paints once the platform has exposed it.
    while (!popover->windowHandle()->isExposed()) {
        QCoreApplication::processEvents();
    }
    popover->repaint();
    if (images) {
        pressKey(keyHandler(*popover), Qt::Key_Right);
        pressKey(keyHandler(*popover), Qt::Key_Right);
        popover->repaint();
    }
    return popover;
}

// Waits until the worker has settled every image row's thumbnail.
void waitForThumbnails(History& h) {
    for (const ClipItem& item : h.store->images()) {
        while (h.thumbnails->thumbnail(item.imagePath, 1.0).status ==
               ThumbnailCache::Status::pending) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
}

void BM_Open(benchmark::State& state, const std::string& name, bool images) {
    History& h = history(name);
    openPopover(h, images);  // rows read, fonts loaded
    waitForThumbnails(h);    // thumbnails made
    for (auto _ : state) {
        auto popover = openPopover(h, images);
        benchmark::DoNotOptimize(popover.get());
        state.PauseTiming();
        popover.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// The first opening: nothing read or decoded before. Includes the service's
// first read, which the popup would otherwise show as "not loaded yet".
void BM_OpenCold(benchmark::State& state, const std::string& name, bool images) {
    History& h = history(name);
    for (auto _ : state) {
        state.PauseTiming();
        h.service.reset();
        h.store.reset();
        state.ResumeTiming();
        h.start();
        auto popover = openPopover(h, images);
        state.PauseTiming();
        popover.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// One arrow key in an open popup, handled and then the whole visible list
// repainted (more than the two rows whose highlight changed, as much as a
// scroll repaints). Alternates Down and Up so the selection stays near the top.
void BM_ArrowKey(benchmark::State& state, const std::string& name, bool images) {
    History& h = history(name);
    auto popover = openPopover(h, images);
    QWidget* target = keyHandler(*popover);
    QWidget* rows =
        popover->findChild<QAbstractScrollArea*>(QStringLiteral("clipList"))->viewport();
    int n = 0;
    for (auto _ : state) {
        pressKey(target, (n++ % 2) ? Qt::Key_Up : Qt::Key_Down);
        rows->repaint();
    }
}

// The GUI thread's part of a copy made while the popup is open: the queued
// changed() delivered, the state and the list rebuilt, the list painted. The
// save and the snapshot are made on the service's thread, outside the timing.
void BM_CopyWhileOpen(benchmark::State& state, const std::string& name, bool images) {
    History& h = history(name);
    auto popover = openPopover(h, images);
    QWidget* rows =
        popover->findChild<QAbstractScrollArea*>(QStringLiteral("clipList"))->viewport();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        h.service->saveText(entry(QStringLiteral("copied while open %1").arg(n++), 0));
        h.service->waitForIdle();
        state.ResumeTiming();
        QCoreApplication::processEvents();
        rows->repaint();
    }
}

// Decoding one 4K screenshot into a row thumbnail, as the worker does for the
// first paint of its row (the file already read).
void BM_ThumbnailDecode(benchmark::State& state) {
    History& h = history("realistic");
    const QByteArray bytes =
        h.thumbnails->files().read(h.service->snapshot()->images.front().imagePath).bytes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderRowThumbnail(bytes, 40, 4));
    }
}

// The store's own read of the all tab, for comparison with the openings: on a
// connection of its own, since the service's store is its thread's alone.
void BM_StoreRecent(benchmark::State& state, const std::string& name) {
    ClipboardStore reader(history(name).dir.filePath(QStringLiteral("data")));
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.recent(0, 20));
    }
}

// Counts the paint events its watched widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

struct ImagesTabStall {
    bench::Stall images;
    bench::Stall idle;
    int visibleRows = 0;
};

// One sample of the GUI thread's longest stall while the images tab is first
// looked at right after start, and of the idle floor over the same time.
ImagesTabStall imagesTabAfterStart(History& h) {
    h.start();
    // What the application does when its first snapshot arrives: every image
    // of the history queued for its thumbnail, in the background.
    QStringList paths;
    for (const ClipItem& item : h.service->snapshot()->images) {
        paths.append(*item.imagePath);
    }
    h.thumbnails->prefetch(paths);

    auto popover = openPopover(h, false);
    QCoreApplication::processEvents();
    auto* list = popover->findChild<QListView*>(QStringLiteral("clipList"));
    const auto* model = qobject_cast<const ClipListModel*>(list->model());
    PaintCounter counter(list->viewport());
    const qreal ratio = popover->devicePixelRatioF();

    // The rows are painted, with pictures, once no visible row is pending and
    // the viewport has been painted since the last thumbnail arrived.
    bool keysHandled = false;
    int paintsAtLastArrival = 0;
    int visibleRows = 0;
    QObject::connect(h.thumbnails.get(), &ThumbnailCache::ready, popover.get(),
                     [&] { paintsAtLastArrival = counter.paints; });
    const auto painted = [&] {
        if (!keysHandled || counter.paints <= paintsAtLastArrival) {
            return false;
        }
        int visible = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (!list->visualRect(model->index(row)).intersects(list->viewport()->rect())) {
                continue;
            }
            ++visible;
            if (h.thumbnails->thumbnail(model->item(row).imagePath, ratio).status ==
                ThumbnailCache::Status::pending) {
                return false;
            }
        }
        visibleRows = visible;
        return visible > 0;
    };
    // Handled inside the probe's loop, so that the keys' own work counts.
    QTimer::singleShot(0, popover.get(), [&] {
        paintsAtLastArrival = counter.paints;
        QWidget* target = keyHandler(*popover);
        pressKey(target, Qt::Key_Right);
        pressKey(target, Qt::Key_Right);
        keysHandled = true;
    });
    ImagesTabStall sample;
    sample.images = bench::longestGap(painted, std::chrono::seconds(60));
    sample.visibleRows = visibleRows;

    // Nothing happening: the rest of the thumbnails made first.
    waitForThumbnails(h);
    sample.idle = bench::longestGap(
        [] { return false; },
        std::chrono::milliseconds(static_cast<long long>(sample.images.elapsedMs)));
    return sample;
}

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            double t = run.GetAdjustedRealTime();
            switch (run.time_unit) {
                case benchmark::kNanosecond:
                    t /= 1e6;
                    break;
                case benchmark::kMicrosecond:
                    t /= 1e3;
                    break;
                case benchmark::kMillisecond:
                    break;
                case benchmark::kSecond:
                    t *= 1e3;
                    break;
            }
            ms[run.benchmark_name()] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    std::fprintf(stderr, "preparing histories (a few seconds)...\n");
    histories()["empty"] = emptyHistory();
    histories()["realistic"] = realisticHistory();
    histories()["heavy"] = heavyHistory();

    // First, while the histories are as made: the stall samples.
    constexpr int kStallSamples = 3;
    std::vector<ImagesTabStall> stalls;
    for (int i = 0; i < kStallSamples; ++i) {
        stalls.push_back(imagesTabAfterStart(history("realistic")));
    }

    const auto add = [](const std::string& label, auto function, const std::string& name,
                        bool images) {
        return benchmark::RegisterBenchmark(label.c_str(), function, name, images)
            ->Unit(benchmark::kMicrosecond);
    };
    add("Open/All/floor_empty", BM_Open, "empty", false);
    add("Open/All/realistic", BM_Open, "realistic", false);
    add("Open/All/heavy", BM_Open, "heavy", false);
    add("Open/Images/floor_empty", BM_Open, "empty", true);
    add("Open/Images/realistic", BM_Open, "realistic", true);
    add("Open/Images/heavy", BM_Open, "heavy", true);
    add("ArrowKey/floor_empty", BM_ArrowKey, "empty", false);
    add("ArrowKey/All/realistic", BM_ArrowKey, "realistic", false);
    add("ArrowKey/All/heavy", BM_ArrowKey, "heavy", false);
    add("ArrowKey/Images/realistic", BM_ArrowKey, "realistic", true);
    add("ArrowKey/Images/heavy", BM_ArrowKey, "heavy", true);
    add("FirstOpen/All/realistic", BM_OpenCold, "realistic", false)->Iterations(3);
    add("FirstOpen/All/heavy", BM_OpenCold, "heavy", false)->Iterations(3);
    add("FirstOpen/Images/realistic", BM_OpenCold, "realistic", true)->Iterations(3);
    benchmark::RegisterBenchmark("ThumbnailDecode/4K", BM_ThumbnailDecode)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("StoreRecent/realistic", BM_StoreRecent, "realistic")
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("StoreRecent/heavy", BM_StoreRecent, "heavy")
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    // Last: these add entries to the histories.
    add("CopyWhileOpen/All/realistic", BM_CopyWhileOpen, "realistic", false)->Iterations(20);
    add("CopyWhileOpen/All/heavy", BM_CopyWhileOpen, "heavy", false)->Iterations(20);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto show = [&reporter](const std::string& name, const std::string& floorName,
                                  double targetMs) {
        const auto found = reporter.ms.find(name);
        const auto floor = reporter.ms.find(floorName);
        if (found == reporter.ms.end()) {
            return;
        }
        if (floor == reporter.ms.end()) {
            std::printf("%-28s %9.3f ms\n", name.c_str(), found->second);
            return;
        }
        std::printf("%-28s %9.3f ms  target < %5.1f ms  %s  floor %.3f ms  ratio %.2f\n",
                    name.c_str(), found->second, targetMs,
                    found->second < targetMs ? "met   " : "MISSED", floor->second,
                    found->second / floor->second);
    };
    std::printf("\n");
    show("Open/All/realistic", "Open/All/floor_empty", 30);
    show("Open/All/heavy", "Open/All/floor_empty", 30);
    show("Open/Images/realistic", "Open/Images/floor_empty", 60);
    show("Open/Images/heavy", "Open/Images/floor_empty", 60);
    show("ArrowKey/All/realistic", "ArrowKey/floor_empty", 5);
    show("ArrowKey/All/heavy", "ArrowKey/floor_empty", 5);
    show("ArrowKey/Images/realistic", "ArrowKey/floor_empty", 5);
    show("ArrowKey/Images/heavy", "ArrowKey/floor_empty", 5);
    show("FirstOpen/All/realistic/iterations:3", "", 0);
    show("FirstOpen/All/heavy/iterations:3", "", 0);
    show("FirstOpen/Images/realistic/iterations:3", "", 0);
    show("CopyWhileOpen/All/realistic/iterations:20", "", 0);
    show("CopyWhileOpen/All/heavy/iterations:20", "", 0);

    std::vector<double> longest;
    std::vector<double> floors;
    for (const ImagesTabStall& sample : stalls) {
        longest.push_back(sample.images.longestMs);
        floors.push_back(sample.idle.longestMs);
        std::printf(
            "ImagesTabAfterStart/sample   longest stall %7.2f ms  (%s in %.0f ms, %d "
            "rows visible; GUI thread: %ld page faults, %ld preemptions)  idle floor "
            "%.2f ms\n",
            sample.images.longestMs, sample.images.done ? "painted" : "NOT painted",
            sample.images.elapsedMs, sample.visibleRows, sample.images.pageFaults,
            sample.images.preemptions, sample.idle.longestMs);
    }
    const double stall = medianOf(longest);
    const double idle = medianOf(floors);
    std::printf(
        "%-28s %9.3f ms  target < %5.1f ms  %s  floor %.3f ms  ratio %.2f  (median of "
        "%zu; worst %.3f ms)\n",
        "ImagesTabAfterStart/stall", stall, 20.0, stall < 20 ? "met   " : "MISSED", idle,
        stall / idle, stalls.size(), *std::max_element(longest.begin(), longest.end()));
    histories().clear();  // the services stop while the application exists
    return 0;
}
