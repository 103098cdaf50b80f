// Cost of capturing the clipboard on a real X server (run it through
// capture_bench.sh, which starts a private one):
//
//  - PollWithoutChange: one poll when nothing changed. Reports the X requests
//    a poll sends (from the connection's request sequence): it must be 0.
//  - SmallTextCapture/*: main-thread CPU time of one small text copy, from the
//    change notice to the committed row. "Memory" is the monitor and store
//    alone (in-memory clipboard); "X11" reads a real xclip owner.
//  - LargeCapture/*: main-thread (wall) time to capture a 10 MiB text and a
//    3840x2160 PNG from a real xclip owner, against the floor measured in the
//    same run on the same owner: reading the payload from the X server and
//    writing it to a file. Reports the medians, ratio = capture / floor of
//    the medians and paired_ratio = the median of each iteration's ratio;
//    also the durable_ versions, against the floor with an fdatasync of the
//    file, since the history's commit makes its write durable.

#include "ClipboardMonitor.h"
#include "ClipboardStore.h"
#include "FixedFrontmostApp.h"
#include "MemoryPasteboard.h"
#include "PngEncoder.h"
#include "QtPasteboard.h"
#include "X11FrontmostApp.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using stashbin::ClipboardMonitor;
using stashbin::ClipboardStore;
using stashbin::PngEncoder;
using stashbin::QtPasteboard;
using stashbin::X11FrontmostApp;

xcb_connection_t* xConnection() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The sequence number the connection's next request gets, bar one: the
// difference of two readings is the number of requests sent in between.
unsigned int requestSequence() {
    xcb_connection_t* c = xConnection();
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(c);
    std::free(xcb_get_input_focus_reply(c, cookie, nullptr));
    return cookie.sequence;
}

// One clipboard owner at a time: xclip in the foreground serving a file until
// another client takes the selection, when it ends by itself. (An owner is
// never killed while it owns the selection: its going would be a change too.)
class XclipOwner {
public:
    XclipOwner() = default;
    XclipOwner(const XclipOwner&) = delete;
    XclipOwner& operator=(const XclipOwner&) = delete;
    ~XclipOwner() {
        reap();
        if (current_) {
            current_->kill();
            current_->waitForFinished();
        }
    }

    // Starts a new owner serving `file` as `target`; it takes the selection
    // from the previous one shortly after.
    void start(const QString& file, const QString& target) {
        reap();
        retire();
        current_ = std::make_unique<QProcess>();
        current_->setStandardInputFile(file);
        current_->setStandardOutputFile(QProcess::nullDevice());
        current_->setStandardErrorFile(QProcess::nullDevice());
        current_->start(QStringLiteral("xclip"),
                        {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                         QStringLiteral("clipboard"), QStringLiteral("-t"), target});
        if (!current_->waitForStarted()) {
            throw std::runtime_error("xclip did not start");
        }
    }

    // Runs the event loop until `pasteboard` has seen a change since `since`.
    // Blocks in the event loop (no spinning), woken by the change itself.
    static void waitForChange(const QtPasteboard& pasteboard, std::int64_t since) {
        QTimer wake;  // guarantees the loop re-checks the deadline
        wake.start(100);
        QDeadlineTimer deadline(20000);
        while (pasteboard.changeCount() == since && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (pasteboard.changeCount() == since) {
            throw std::runtime_error("xclip did not take the clipboard");
        }
    }

    // Starts a new owner and waits until this process has seen the change.
    void offer(const QString& file, const QString& target, const QtPasteboard& pasteboard) {
        const auto since = pasteboard.changeCount();
        start(file, target);
        waitForChange(pasteboard, since);
    }

private:
    void retire() {
        if (current_) {
            previous_ = std::move(current_);
        }
    }

    // The previous owner has lost the selection by now and ended.
    void reap() {
        if (previous_) {
            if (!previous_->waitForFinished(5000)) {
                previous_->kill();
                previous_->waitForFinished();
            }
            previous_.reset();
        }
    }

    std::unique_ptr<QProcess> current_;
    std::unique_ptr<QProcess> previous_;
};

// The store, the real clipboard and a monitor on a temporary data directory.
struct X11Capture {
    X11Capture()
        : store(dir.filePath(QStringLiteral("data"))),
          pasteboard(QGuiApplication::clipboard()),
          frontmost(X11FrontmostApp::create()) {
        if (!frontmost) {
            throw std::runtime_error("needs the xcb platform on an X display");
        }
        // Let the change notices of earlier owners (an earlier benchmark's
        // xclip ending) arrive before the monitor takes its first count.
        QTimer settled;
        settled.setSingleShot(true);
        settled.start(300);
        while (settled.isActive()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        monitor = std::make_unique<ClipboardMonitor>(store, pasteboard, *frontmost,
                                                     store.imagesDirectory(),
                                                     stashbin::systemClock(), &PngEncoder::toPng);
    }

    QString file(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ClipboardStore store;
    QtPasteboard pasteboard;
    std::unique_ptr<X11FrontmostApp> frontmost;
    std::unique_ptr<ClipboardMonitor> monitor;
};

bool writeFile(const QString& path, const QByteArray& bytes, bool durable = false) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && (!durable || ::fdatasync(file.handle()) == 0);
}

void PollWithoutChange(benchmark::State& state) {
    X11Capture capture;
    const unsigned int before = requestSequence();
    std::int64_t polls = 0;
    for (auto _ : state) {
        capture.monitor->checkPasteboard();
        ++polls;
    }
    // One request is requestSequence()'s own.
    const unsigned int sent = requestSequence() - before - 1;
    state.counters["x_requests"] = static_cast<double>(sent);
    state.counters["polls"] = static_cast<double>(polls);
}
BENCHMARK(PollWithoutChange);

void SmallTextCaptureMemory(benchmark::State& state) {
    QTemporaryDir dir;
    ClipboardStore store(dir.filePath(QStringLiteral("data")));
    stashbin::testing::MemoryPasteboard pasteboard;
    stashbin::testing::FixedFrontmostApp app;
    app.current = QStringLiteral("XTerm");
    ClipboardMonitor monitor(store, pasteboard, app, store.imagesDirectory(),
                             stashbin::systemClock(), &PngEncoder::toPng);
    int n = 0;
    for (auto _ : state) {
        pasteboard.offerText(QStringLiteral("a small copied text, number %1").arg(++n));
        monitor.checkPasteboard();
    }
}
BENCHMARK(SmallTextCaptureMemory)->Name("SmallTextCapture/Memory")->Unit(benchmark::kMicrosecond);

void SmallTextCaptureX11(benchmark::State& state) {
    X11Capture capture;
    XclipOwner owner;
    int n = 0;
    for (auto _ : state) {
        // Starting xclip is not ours to time; from its change notice on it is.
        state.PauseTiming();
        const QString file = capture.file(QStringLiteral("small.txt"));
        writeFile(file, QStringLiteral("a small copied text, number %1").arg(++n).toUtf8());
        const auto since = capture.pasteboard.changeCount();
        owner.start(file, QStringLiteral("UTF8_STRING"));
        state.ResumeTiming();
        XclipOwner::waitForChange(capture.pasteboard, since);
        capture.monitor->checkPasteboard();
    }
    const auto newest = capture.store.recent(0, 1);
    if (newest.empty() ||
        newest.front().content != QStringLiteral("a small copied text, number %1").arg(n)) {
        state.SkipWithError("the last copy was not captured");
    }
}
BENCHMARK(SmallTextCaptureX11)
    ->Name("SmallTextCapture/X11")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
// The same with the CPU time of the whole process (Qt's X event reader too).
BENCHMARK(SmallTextCaptureX11)
    ->Name("SmallTextCapture/X11/process_cpu")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->MeasureProcessCPUTime();

// A 10 MiB text of ordinary lines.
QByteArray largeText() {
    QByteArray text;
    text.reserve(10 << 20);
    for (int line = 0; text.size() < (10 << 20); ++line) {
        text += "line " + QByteArray::number(line) +
                ": the quick brown fox jumps over the lazy dog, 0123456789\n";
    }
    text.truncate(10 << 20);
    return text;
}

// A 3840x2160 screenshot-like PNG: smooth gradients with some noise, which
// PNG compresses about as well as it does a busy desktop.
QByteArray largePng() {
    QImage image(3840, 2160, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = static_cast<int>(random.bounded(24));
            line[x] = qRgb((x / 15 + noise) & 0xff, (y / 9 + noise) & 0xff, ((x + y) / 24) & 0xff);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return png;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void LargeCapture(benchmark::State& state, const char* mimeType, const char* targetType) {
    X11Capture capture;
    XclipOwner owner;
    const bool isText = QLatin1String(mimeType) == stashbin::kMimeText;
    stashbin::ClipItem smallText;
    smallText.content = QStringLiteral("an ordinary earlier copy");
    smallText.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    const QByteArray payload = isText ? largeText() : largePng();
    const QString payloadFile = capture.file(QStringLiteral("payload"));
    writeFile(payloadFile, payload);
    const QString floorFile = capture.file(QStringLiteral("floor"));

    // Seconds per iteration. Times on a shared machine scatter widely, so the
    // ratios are taken between medians.
    std::vector<double> captures;
    std::vector<double> floors;
    std::vector<double> durableFloors;
    // Every measurement reads from a fresh owner, as a capture does (the
    // first read of an owner's data costs more than a repeated one), and the
    // order rotates so that no measurement always follows the same one.
    const auto measureCapture = [&] {
        // A history whose newest row is a small text, as it usually is.
        capture.store.clearAll();
        capture.store.save(smallText);
        owner.offer(payloadFile, QString::fromLatin1(targetType), capture.pasteboard);
        QElapsedTimer timer;
        timer.start();
        capture.monitor->checkPasteboard();
        captures.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    };
    bool floorsRead = true;
    const auto measureFloor = [&](bool durable) {
        owner.offer(payloadFile, QString::fromLatin1(targetType), capture.pasteboard);
        QElapsedTimer timer;
        timer.start();
        // Reading the payload from the X server, then writing it to a file
        // (made durable with fdatasync, as the database's commit is, when
        // `durable`).
        const QByteArray read = capture.pasteboard.data(QString::fromLatin1(mimeType));
        const bool written = writeFile(floorFile, read, durable);
        (durable ? durableFloors : floors)
            .push_back(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        QFile::remove(floorFile);
        floorsRead = floorsRead && written && read.size() == payload.size();
    };
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        switch (n++ % 3) {
            case 0:
                measureCapture();
                measureFloor(false);
                measureFloor(true);
                break;
            case 1:
                measureFloor(false);
                measureFloor(true);
                measureCapture();
                break;
            default:
                measureFloor(true);
                measureCapture();
                measureFloor(false);
                break;
        }
        state.ResumeTiming();
        state.SetIterationTime(captures.back());
        if (!floorsRead) {
            state.SkipWithError("the floor did not read the whole payload");
            return;
        }
    }
    const auto rows = isText ? capture.store.recent(0, 1) : capture.store.images();
    if (rows.empty() || (isText && rows.front().content.size() != payload.size())) {
        state.SkipWithError("the payload was not captured");
        return;
    }
    // The same, per iteration: measurements taken side by side share the
    // machine's load of the moment.
    std::vector<double> pairedRatios;
    std::vector<double> pairedDurableRatios;
    for (std::size_t i = 0; i < captures.size(); ++i) {
        pairedRatios.push_back(captures[i] / floors[i]);
        pairedDurableRatios.push_back(captures[i] / durableFloors[i]);
    }
    state.counters["paired_ratio"] = median(pairedRatios);
    state.counters["paired_durable_ratio"] = median(pairedDurableRatios);
    const double capturesMedian = median(captures);
    state.counters["payload_MiB"] = static_cast<double>(payload.size()) / 1048576.0;
    state.counters["capture_median_ms"] = capturesMedian * 1e3;
    state.counters["floor_median_ms"] = median(floors) * 1e3;
    state.counters["ratio"] = capturesMedian / median(floors);
    state.counters["durable_floor_median_ms"] = median(durableFloors) * 1e3;
    state.counters["durable_ratio"] = capturesMedian / median(durableFloors);
}
BENCHMARK_CAPTURE(LargeCapture, Text10MiB, "text/plain", "UTF8_STRING")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
BENCHMARK_CAPTURE(LargeCapture, Png4K, "image/png", "image/png")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
