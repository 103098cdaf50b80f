// What the capture costs the GUI thread, on a real X server (run it through
// capture_bench.sh, which starts a private one):
//
//  - stall: the real HistoryService, ClipboardMonitor and X11ClipboardSource
//    run while a 1 ms timer ticks on the GUI thread; for each scenario the
//    longest gap between two ticks, against the floor: the longest gap over
//    the same time with nothing happening (measured first, in the same run).
//    Scenarios: an owner that never answers (a frozen program), an INCR owner
//    that drips its chunks, a 50 MB text, a 3840x2160 PNG, and a small copy
//    saved into a history of 20 texts of 10 MB.
//  - peak_rss: the process's peak resident memory while the 50 MB text is
//    captured (the peak is reset before), beside the resident memory before.
//  - small_text: CPU per capture of a small text from a real owner: the
//    capturing thread's own time (read and hand-off) and the whole process's
//    (the save on the store's thread included), against the floor of reading
//    the same targets and data through the source alone.
//
// Output: one line per figure, "name value unit [floor value ratio value]".

#include "ChildProcess.h"
#include "ClipboardMonitor.h"
#include "ClipboardStore.h"
#include "FrontmostApp.h"
#include "HistoryService.h"
#include "PngEncoder.h"
#include "StallProbe.h"
#include "X11ClipboardSource.h"
#include "X11Connection.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using stashbin::bench::longestGap;
using stashbin::test::ChildProcess;

// FrontmostApp for a bench with no windows: nothing is in front.
class NoFrontmostApp final : public stashbin::FrontmostApp {
public:
    std::optional<QString> name() const override { return std::nullopt; }
};

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) * 1e3 + static_cast<double>(tv.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

long statusKb(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                .trimmed()
                .split(' ')[0]
                .toLong();
        }
    }
    return -1;
}

void resetPeakRss() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("5");
    }
}

class Bench {
public:
    explicit Bench(std::string ownerFixture) : ownerFixture_(std::move(ownerFixture)) {}

    int run() {
        QString error;
        auto source =
            stashbin::X11ClipboardSource::create(stashbin::X11Connection::open({}, &error), &error);
        if (!source || !dir_.isValid()) {
            std::fprintf(stderr, "capture_bench: %s\n", qPrintable(error));
            return 1;
        }
        stashbin::ClipboardStore store(dir_.filePath(QStringLiteral("data")));
        stashbin::HistoryService history(store, stashbin::systemClock());
        history.waitForIdle();
        NoFrontmostApp app;

        {
            stashbin::ClipboardMonitor monitor(*source, app, history, &stashbin::PngEncoder::toPng);
            smallText(monitor, *source, history);
        }
        // A monitor can start once per source: a new source for the thread.
        auto threadSource =
            stashbin::X11ClipboardSource::create(stashbin::X11Connection::open({}, &error), &error);
        if (!threadSource) {
            std::fprintf(stderr, "capture_bench: %s\n", qPrintable(error));
            return 1;
        }
        stashbin::ClipboardMonitor monitor(*threadSource, app, history,
                                           &stashbin::PngEncoder::toPng);
        monitor.start();
        stalls(history);
        monitor.stop();
        return 0;
    }

private:
    std::uint64_t generation(const stashbin::HistoryService& history) const {
        return history.snapshot()->generation;
    }

    // The owner takes the clipboard; returns once it owns it.
    std::unique_ptr<ChildProcess> own(std::vector<std::string> args) {
        args.insert(args.begin(), ownerFixture_);
        auto owner = std::make_unique<ChildProcess>(args, true);
        if (!owner->waitForLine("ready", 10s)) {
            std::fprintf(stderr, "capture_bench: the owner fixture did not start\n");
        }
        return owner;
    }

    std::unique_ptr<ChildProcess> xclipFile(const QString& path, const char* type) {
        auto owner = std::make_unique<ChildProcess>(
            std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i",
                                     path.toStdString()},
            true);
        return owner;
    }

    QString writeFile(const char* name, const QByteArray& bytes) {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "capture_bench: cannot write %s\n", name);
        }
        return path;
    }

    void report(const char* name, double value, const char* unit, double floor) {
        std::printf("%-28s %10.2f %s  floor %.2f  ratio %.2f\n", name, value, unit, floor,
                    floor > 0 ? value / floor : 0.0);
        std::fflush(stdout);
    }

    void report(const char* name, const stashbin::bench::Stall& stall, double floor) {
        std::printf("%-28s %10.2f ms  floor %.2f  ratio %.2f", name, stall.longestMs, floor,
                    floor > 0 ? stall.longestMs / floor : 0.0);
        std::printf("  (GUI thread: %ld page faults, %ld preemptions)\n", stall.pageFaults,
                    stall.preemptions);
        std::fflush(stdout);
    }

    void stalls(stashbin::HistoryService& history) {
        const stashbin::bench::Stall idle = longestGap([] { return false; }, 2000ms);
        const double floor = idle.longestMs;
        report("stall_idle_floor", idle, floor);

        {
            auto owner = own({"--silent"});
            report("stall_frozen_owner", longestGap([] { return false; }, 4000ms), floor);
        }
        {
            auto owner = own({"--incr", "1000", "--size", "8000", "--chunk-delay-ms", "500"});
            const auto before = generation(history);
            report("stall_slow_drip_owner",
                   longestGap([&] { return generation(history) != before; }, 8000ms), floor);
        }
        {
            const QString path = writeFile("50mb.txt", QByteArray(50 * 1000 * 1000, 't'));
            const long rssBefore = statusKb("VmRSS:");
            resetPeakRss();
            const auto before = generation(history);
            auto owner = xclipFile(path, "UTF8_STRING");
            report("stall_50mb_text",
                   longestGap([&] { return generation(history) != before; }, 20000ms), floor);
            history.waitForIdle();
            std::printf("%-28s %10.1f MB  (resident before %.1f MB)\n", "peak_rss_50mb_text",
                        static_cast<double>(statusKb("VmHWM:")) / 1024.0,
                        static_cast<double>(rssBefore) / 1024.0);
        }
        {
            QImage image(3840, 2160, QImage::Format_RGB32);
            for (int y = 0; y < image.height(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    line[x] = qRgb((x * 7 + y) & 0xff, (y * 13 ^ x) & 0xff, (x * y) & 0xff);
                }
            }
            const QString path = writeFile("4k.png", stashbin::PngEncoder::toPng([&] {
                                               QByteArray bmp;
                                               QBuffer buffer(&bmp);
                                               buffer.open(QIODevice::WriteOnly);
                                               image.save(&buffer, "BMP");
                                               return bmp;
                                           }()));
            const auto before = generation(history);
            auto owner = xclipFile(path, "image/png");
            report("stall_4k_png",
                   longestGap([&] { return generation(history) != before; }, 20000ms), floor);
        }
        {
            for (int i = 0; i < 20; ++i) {
                stashbin::ClipItem item;
                item.content = QString(10 * 1000 * 1000, QLatin1Char('a' + i));
                history.saveText(std::move(item));
                history.waitForIdle();
            }
            const auto before = generation(history);
            auto owner = own({"--data-hex", "736d616c6c"});
            report("stall_save_20x10mb_history",
                   longestGap([&] { return generation(history) != before; }, 20000ms), floor);
        }
    }

    void smallText(stashbin::ClipboardMonitor& monitor, stashbin::ClipboardSource& source,
                   stashbin::HistoryService& history) {
        constexpr int kRounds = 40;
        double readThread = 0, captureThread = 0, captureProcess = 0;
        for (int i = 0; i < kRounds; ++i) {
            char hex[32];
            std::snprintf(hex, sizeof hex, "736d616c6c%04x", i);  // "small" + a number
            auto owner = own({"--data-hex", hex});
            double t = threadCpuMs();
            source.targets();
            source.read(QStringLiteral("UTF8_STRING"));
            readThread += threadCpuMs() - t;

            t = threadCpuMs();
            const double p = processCpuMs();
            monitor.captureNow();
            captureThread += threadCpuMs() - t;
            history.waitForIdle();
            captureProcess += processCpuMs() - p;
        }
        report("small_text_capture_thread", captureThread / kRounds, "ms CPU",
               readThread / kRounds);
        report("small_text_capture_process", captureProcess / kRounds, "ms CPU",
               readThread / kRounds);
    }

    std::string ownerFixture_;
    QTemporaryDir dir_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SELECTION_OWNER_FIXTURE\n", argv[0]);
        return 2;
    }
    return Bench(argv[1]).run();
}
