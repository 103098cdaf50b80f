// The Wayland clipboard reader and its copy-back against a real headless
// compositor (sway or KWin, see waylandsession.sh), with wl-clipboard as the
// native Wayland programs and a fixture owner (wayland_selection_owner) that
// can freeze.

#include "WaylandClipboardSource.h"
#include "WaylandPasteboard.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <chrono>
#include <thread>

namespace stashbin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Status = ClipboardData::Status;
using Wake = ClipboardSource::Wake;

constexpr WaylandClipboardSource::Limits kTight{
    .stepTimeout = 300ms, .answerTimeout = 900ms, .readTimeout = 2000ms, .maxBytes = 64 * 1024};

// Runs a program to its end (wl-copy returns once its server has the
// selection) and gives its standard output.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, args);
    if (!input.isNull()) {
        process.write(input);
    }
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(10000)) << program.toStdString();
    return process.readAllStandardOutput();
}

void wlCopy(const QByteArray& text) {
    run(QStringLiteral("wl-copy"), {}, text);
}

// The source's thread: waits for changes (which also sets and serves what
// was published) until stopped, counting the changes it saw.
class Pump {
public:
    explicit Pump(WaylandClipboardSource& source)
        : source_(source), thread_([this] {
              while (source_.waitForChange(Clock::now() + 10s) != Wake::Interrupted) {
                  ++changes_;
              }
          }) {}
    ~Pump() {
        source_.interrupt();
        thread_.join();
    }
    int changes() const { return changes_; }

private:
    WaylandClipboardSource& source_;
    std::atomic<int> changes_{0};
    std::thread thread_;
};

class WaylandClipboardSourceTest : public ::testing::Test {
protected:
    void SetUp() override { run(QStringLiteral("wl-copy"), {QStringLiteral("--clear")}); }

    std::unique_ptr<WaylandClipboardSource> makeSource(
        WaylandClipboardSource::Limits limits = WaylandClipboardSource::Limits{}) {
        QString error;
        auto source = WaylandClipboardSource::create(nullptr, limits, &error);
        EXPECT_TRUE(source) << error.toStdString();
        return source;
    }
};

TEST_F(WaylandClipboardSourceTest, EveryCopyInAWaylandProgramIsOneChangeReadOnce) {
    wlCopy("there before");
    auto source = makeSource();
    ASSERT_TRUE(source);
    std::printf("data-control: %s\n", source->protocolName());
    // What was there at the start, and an emptied clipboard, are no change.
    EXPECT_EQ(source->waitForChange(Clock::now() + 300ms), Wake::Deadline);
    run(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
    EXPECT_EQ(source->waitForChange(Clock::now() + 300ms), Wake::Deadline);

    for (int i = 0; i < 5; ++i) {
        const QByteArray text = "copy " + QByteArray::number(i) + " \xc3\xa9";
        wlCopy(text);
        ASSERT_EQ(source->waitForChange(Clock::now() + 5s), Wake::Changed) << i;
        const QStringList targets = source->targets().names;
        EXPECT_TRUE(targets.contains(QStringLiteral("text/plain;charset=utf-8")))
            << targets.join(' ').toStdString();
        const ClipboardData data = source->read(QStringLiteral("text/plain;charset=utf-8"));
        EXPECT_EQ(data.status, Status::Ok);
        EXPECT_EQ(data.bytes, text);
        EXPECT_EQ(source->read(QStringLiteral("image/png")).status, Status::Refused);
    }
    // Two copies before the next wait are one change, of the latest.
    wlCopy("first");
    wlCopy("second");
    ASSERT_EQ(source->waitForChange(Clock::now() + 5s), Wake::Changed);
    EXPECT_EQ(source->read(QStringLiteral("text/plain")).bytes, "second");
    EXPECT_EQ(source->waitForChange(Clock::now() + 300ms), Wake::Deadline);
}

TEST_F(WaylandClipboardSourceTest, ReadsUpToTheCapAndRefusesMore) {
    auto source = makeSource(kTight);
    ASSERT_TRUE(source);
    const struct {
        qsizetype size;
        Status status;
    } cases[] = {{kTight.maxBytes, Status::Ok}, {kTight.maxBytes + 1, Status::TooLarge}};
    for (const auto& c : cases) {
        const QByteArray bytes(c.size, 'x');
        run(QStringLiteral("wl-copy"), {QStringLiteral("--type"), QStringLiteral("text/plain")},
            bytes);
        ASSERT_EQ(source->waitForChange(Clock::now() + 5s), Wake::Changed) << c.size;
        const ClipboardData data = source->read(QStringLiteral("text/plain"));
        EXPECT_EQ(data.status, c.status) << c.size;
        EXPECT_EQ(data.bytes.size(), c.status == Status::Ok ? c.size : 0) << c.size;
    }
}

TEST_F(WaylandClipboardSourceTest, FrozenOwnerCostsOneDeadlineAndLaterCopiesAreRead) {
    auto source = makeSource(kTight);
    ASSERT_TRUE(source);
    QProcess owner;
    owner.start(QStringLiteral(STASHBIN_WAYLAND_OWNER),
                {QStringLiteral("--never-write"), QStringLiteral("text/plain;charset=utf-8"),
                 QStringLiteral("UTF8_STRING")});
    ASSERT_TRUE(owner.waitForReadyRead(10000));
    ASSERT_EQ(source->waitForChange(Clock::now() + 5s), Wake::Changed);

    const auto start = Clock::now();
    EXPECT_EQ(source->read(QStringLiteral("UTF8_STRING")).status, Status::TimedOut);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, kTight.answerTimeout - 50ms);
    EXPECT_LT(took, 5s);

    // interrupt() ends a frozen read at once.
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        source->interrupt();
    });
    const auto interruptedAt = Clock::now();
    EXPECT_EQ(source->read(QStringLiteral("UTF8_STRING")).status, Status::Interrupted);
    EXPECT_LT(Clock::now() - interruptedAt, 800ms);
    stopper.join();

    // A fresh source (the old one is interrupted for good) records the next
    // copy, which replaces the frozen owner.
    auto next = makeSource(kTight);
    ASSERT_TRUE(next);
    wlCopy("after the frozen one");
    ASSERT_EQ(next->waitForChange(Clock::now() + 5s), Wake::Changed);
    EXPECT_EQ(next->read(QStringLiteral("text/plain;charset=utf-8")).bytes, "after the frozen one");
    EXPECT_TRUE(owner.waitForFinished(5000)) << "the owner was not told its selection ended";
}

TEST_F(WaylandClipboardSourceTest, CopyBackReachesWaylandProgramsAndIsNoChange) {
    auto source = makeSource(kTight);
    ASSERT_TRUE(source);
    {
        Pump pump(*source);
        WaylandPasteboard pasteboard(*source);

        const QString text = QStringLiteral("chosen entry \u00e9\u4e2d");
        pasteboard.writeText(text);
        QByteArray pasted;
        for (int i = 0; i < 50 && pasted != text.toUtf8(); ++i) {
            std::this_thread::sleep_for(100ms);
            pasted = run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
        }
        EXPECT_EQ(pasted, text.toUtf8());
        const QList<QByteArray> types =
            run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}).split('\n');
        for (const char* type :
             {"text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING", "text/plain"}) {
            EXPECT_TRUE(types.contains(type)) << type;
            EXPECT_EQ(run(QStringLiteral("wl-paste"),
                          {QStringLiteral("--no-newline"), QStringLiteral("--type"),
                           QString::fromLatin1(type)}),
                      text.toUtf8())
                << type;
        }

        // An image is served byte for byte under its one type, also while a
        // paster that never reads holds a delivery of it open.
        QByteArray image("\x89PNG\r\n\x1a\n", 8);
        image.append(QByteArray(1024 * 1024, 'p'));
        pasteboard.writeImage(image, QStringLiteral("image/png"));
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(100ms);
            if (run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")}) ==
                "image/png\n") {
                break;
            }
        }
        QProcess stuck;  // its output is never read: it stops reading ours
        stuck.start(QStringLiteral("wl-paste"),
                    {QStringLiteral("--type"), QStringLiteral("image/png")});
        ASSERT_TRUE(stuck.waitForStarted());
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(run(QStringLiteral("wl-paste"),
                      {QStringLiteral("--type"), QStringLiteral("image/png")}),
                  image);
        stuck.kill();
        stuck.waitForFinished();

        // A copy in another program replaces ours and is a change.
        EXPECT_EQ(pump.changes(), 0);
        wlCopy("someone else");
        for (int i = 0; i < 50 && pump.changes() == 0; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(pump.changes(), 1);
    }
}

}  // namespace
}  // namespace stashbin
