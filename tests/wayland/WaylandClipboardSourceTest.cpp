// The Wayland clipboard reader and its copy-back against a real headless
// compositor (sway or KWin, see waylandsession.sh), with wl-clipboard as the
// native Wayland programs, a fixture owner (wayland_selection_owner) that can
// freeze or trickle, and a fixture paster (wayland_selection_paster) that
// never reads what it asks for.

#include "ChildProcess.h"
#include "WaylandClipboardSource.h"
#include "WaylandPasteboard.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <wayland-client.h>

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace stashbin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Status = ClipboardData::Status;
using Wake = ClipboardSource::Wake;
using test::ChildProcess;

constexpr WaylandClipboardSource::Limits kTight{
    .stepTimeout = 300ms, .answerTimeout = 900ms, .readTimeout = 2000ms, .maxBytes = 64 * 1024};
// Deliveries that outlast a test's steps.
constexpr WaylandClipboardSource::Limits kPatient{
    .stepTimeout = 5s, .answerTimeout = 5s, .readTimeout = 20s, .maxBytes = 64 * 1024};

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

// The next line a fixture prints (without its newline), or empty when it
// prints none within `timeout`.
std::string nextLine(QProcess& process, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!process.canReadLine()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || !process.waitForReadyRead(static_cast<int>(left.count()))) {
            return {};
        }
    }
    return process.readLine().trimmed().toStdString();
}

// Until `done`, at most 10 s.
template <typename F>
bool waitUntil(F&& done) {
    const auto deadline = Clock::now() + 10s;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The fixture owner with `args`, once the compositor has its selection.
std::unique_ptr<ChildProcess> fixtureOwner(std::vector<std::string> args) {
    args.insert(args.begin(), STASHBIN_WAYLAND_OWNER);
    auto owner = std::make_unique<ChildProcess>(args);
    EXPECT_TRUE(owner->waitForLine("ready", 10s)) << "the fixture owner did not start";
    return owner;
}

// This process's connections to the compositor whose process is `pid`.
std::vector<int> connectionsTo(pid_t pid) {
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        struct stat info{};
        ucred peer{};
        socklen_t size = sizeof peer;
        if (entry->d_name[0] != '.' && fd != dirfd(dir) && fstat(fd, &info) == 0 &&
            S_ISSOCK(info.st_mode) && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
            peer.pid == pid) {
            fds.push_back(fd);
        }
    }
    closedir(dir);
    return fds;
}

template <typename F>
auto timed(F&& f) {
    const auto start = Clock::now();
    auto result = f();
    return std::pair{std::move(result), Clock::now() - start};
}

// The compositor's process: the other end of a connection to it.
pid_t compositorPid() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        return -1;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    const int got = getsockopt(wl_display_get_fd(display), SOL_SOCKET, SO_PEERCRED, &peer, &size);
    wl_display_disconnect(display);
    return got == 0 ? peer.pid : -1;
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
    ASSERT_EQ(source->targets().status, Status::Ok);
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

TEST_F(WaylandClipboardSourceTest, CopyBackReachesWaylandPrograms) {
    auto source = makeSource(kPatient);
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
        QProcess stuck;  // never reads what it asked for
        stuck.start(QStringLiteral(STASHBIN_WAYLAND_PASTER),
                    {QStringLiteral("1"), QStringLiteral("image/png")});
        ASSERT_EQ(nextLine(stuck, 10s), "accepted 1 refused 0") << "its delivery did not start";
        EXPECT_EQ(run(QStringLiteral("wl-paste"),
                      {QStringLiteral("--type"), QStringLiteral("image/png")}),
                  image);
        EXPECT_EQ(stuck.state(), QProcess::Running);
        stuck.kill();
        stuck.waitForFinished();

        // A copy in another program replaces ours and is a change (as each
        // of ours was).
        const int changes = pump.changes();
        EXPECT_GE(changes, 2);
        wlCopy("someone else");
        EXPECT_TRUE(waitUntil([&] { return pump.changes() > changes; }));
    }
}

// Copied files put back reach Wayland programs as files for a file manager
// (each list under its type) and as their paths for everything else; our own
// capture reads the list back, as it reads a text.
TEST_F(WaylandClipboardSourceTest, CopiedFilesReachWaylandProgramsAsListsAndPaths) {
    auto source = makeSource(kPatient);
    ASSERT_TRUE(source);
    Pump pump(*source);
    WaylandPasteboard pasteboard(*source);

    const QByteArray uriList("file:///tmp/Gr%C3%BC%C3%9Fe.txt\r\nfile:///tmp/b/\r\n");
    const QByteArray gnome("copy\nfile:///tmp/Gr%C3%BC%C3%9Fe.txt\nfile:///tmp/b/");
    const QString paths = QStringLiteral("/tmp/Grüße.txt\n/tmp/b/");
    ASSERT_TRUE(pasteboard.writeFiles(uriList, gnome, paths));
    const auto paste = [](const char* type) {
        return run(
            QStringLiteral("wl-paste"),
            {QStringLiteral("--no-newline"), QStringLiteral("--type"), QString::fromLatin1(type)});
    };
    EXPECT_TRUE(waitUntil([&] { return paste("text/uri-list") == uriList; }))
        << paste("text/uri-list").toStdString();
    EXPECT_EQ(paste("x-special/gnome-copied-files"), gnome);
    for (const char* type :
         {"text/plain;charset=utf-8", "UTF8_STRING", "TEXT", "STRING", "text/plain"}) {
        EXPECT_EQ(paste(type), paths.toUtf8()) << type;
    }

    // What our capture reads of it, from the same offer.
    auto reader = makeSource(kPatient);
    ASSERT_TRUE(reader);
    const ClipboardTargets offered = reader->targets();
    ASSERT_EQ(offered.status, Status::Ok);
    EXPECT_TRUE(offered.names.contains(QStringLiteral("text/uri-list")));
    EXPECT_TRUE(offered.names.contains(WaylandClipboardSource::kOwnMarker));
    EXPECT_EQ(reader->read(QStringLiteral("text/uri-list")).bytes, uriList);
}

// A paster that asks again and again, never reading, holds at most 16
// deliveries; its further requests are closed at once, and once it is gone
// our content is served again.
TEST_F(WaylandClipboardSourceTest, RepeatedPastesHoldAtMostSixteenDeliveries) {
    auto source = makeSource(kPatient);
    ASSERT_TRUE(source);
    Pump pump(*source);
    WaylandPasteboard pasteboard(*source);
    const QByteArray content(1024 * 1024, 'c');  // more than a pipe takes
    pasteboard.writeImage(content, QStringLiteral("image/png"));
    ASSERT_TRUE(waitUntil([] {
        return run(QStringLiteral("wl-paste"), {QStringLiteral("--list-types")})
            .startsWith("image/png\n");
    }));

    QProcess paster;
    paster.start(QStringLiteral(STASHBIN_WAYLAND_PASTER),
                 {QStringLiteral("40"), QStringLiteral("image/png")});
    EXPECT_EQ(nextLine(paster, 15s), "accepted 16 refused 24");
    paster.kill();
    paster.waitForFinished();
    EXPECT_EQ(
        run(QStringLiteral("wl-paste"), {QStringLiteral("--type"), QStringLiteral("image/png")}),
        content);
}

// A compositor that does not answer while the source is set up (stopped
// here) costs at most the set-up's deadlines, and gives a one-line error.
TEST_F(WaylandClipboardSourceTest, FrozenCompositorAtStartUpIsAnErrorWithinTheDeadlines) {
    const pid_t compositor = compositorPid();
    ASSERT_GT(compositor, 0);
    ASSERT_EQ(kill(compositor, SIGSTOP), 0);
    const auto start = Clock::now();
    auto creating = std::async(std::launch::async, [] {
        QString error;
        const bool created = WaylandClipboardSource::create(nullptr, {}, &error) != nullptr;
        return std::pair{created, error};
    });
    const bool returned = creating.wait_for(10s) == std::future_status::ready;
    const auto took = Clock::now() - start;
    kill(compositor, SIGCONT);
    ASSERT_TRUE(returned) << "create() waits for a frozen compositor";
    const auto [created, error] = creating.get();
    EXPECT_FALSE(created);
    EXPECT_EQ(error, QStringLiteral("the compositor did not answer within 2 seconds"));
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 6s);
    // Once it runs again, a source is set up as usual.
    EXPECT_TRUE(makeSource());
}

// Every hostile owner costs at most the read's deadlines, and nothing of its
// data is returned. Deadlines here: 2 s for the first answer, 300 ms per
// later step, 4 s in all.
TEST_F(WaylandClipboardSourceTest, HostileOwnersAreCutOffByTheDeadlines) {
    constexpr WaylandClipboardSource::Limits kLimits{.stepTimeout = 300ms,
                                                     .answerTimeout = 2000ms,
                                                     .readTimeout = 4000ms,
                                                     .maxBytes = 64 * 1024};
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds atMost;
    };
    const Case cases[] = {
        {"never writes: the answer deadline", {"--never-write"}, 2000ms, 3500ms},
        // 60 pieces 150 ms apart: each within the step deadline, the whole not.
        {"trickles: the overall deadline",
         {"--size", "6000", "--chunk", "100", "--chunk-delay-ms", "150"},
         4000ms,
         5500ms},
        // Well before the answer deadline.
        {"stalls after a first piece: the step deadline",
         {"--size", "6000", "--chunk", "1000", "--stall-after-chunks", "1"},
         300ms,
         1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("UTF8_STRING");
        const auto owner = fixtureOwner(args);
        auto source = makeSource(kLimits);
        ASSERT_TRUE(source);
        const auto [data, took] =
            timed([&] { return source->read(QStringLiteral("UTF8_STRING")); });
        EXPECT_EQ(data.status, Status::TimedOut);
        EXPECT_TRUE(data.bytes.isEmpty());
        EXPECT_GE(took, c.atLeast);
        EXPECT_LE(took, c.atMost);
    }
}

// Another owner takes the clipboard after the capture checked the targets:
// a password manager's copy, marked secret, before the capture reads or
// while it reads the first owner's image. No read until the next targets()
// reaches it: each says Replaced, with nothing of either owner.
TEST_F(WaylandClipboardSourceTest, ReadsAfterTargetsNeverReachTheNextOwner) {
    const struct {
        const char* name;
        bool duringTheRead;
    } cases[] = {{"between targets() and the reads", false}, {"during the image read", true}};
    const std::vector<std::string> secretArgs{
        "--data", "hunter2", "image/png", "text/plain;charset=utf-8", "x-kde-passwordManagerHint"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = makeSource(kTight);
        ASSERT_TRUE(source);
        // Its image comes as a first piece, then nothing more.
        const auto first =
            fixtureOwner({"--size", "20000", "--chunk", "1000", "--stall-after-chunks", "1",
                          "image/png", "text/plain;charset=utf-8"});
        ASSERT_EQ(source->waitForChange(Clock::now() + 5s), Wake::Changed);
        const ClipboardTargets checked = source->targets();
        ASSERT_EQ(checked.status, Status::Ok);
        ASSERT_FALSE(checked.names.contains(QStringLiteral("x-kde-passwordManagerHint")));

        std::unique_ptr<ChildProcess> secret;
        std::thread copier;
        if (c.duringTheRead) {
            copier = std::thread([&] {
                if (first->waitForLine("asked image/png", 10s)) {
                    secret = fixtureOwner(secretArgs);
                }
            });
        } else {
            secret = fixtureOwner(secretArgs);
            // The source has seen it: the new selection is a change.
            EXPECT_EQ(source->waitForChange(Clock::now() + 5s), Wake::Changed);
        }
        const ClipboardData image = source->read(QStringLiteral("image/png"));
        if (copier.joinable()) {
            copier.join();
        }
        ASSERT_TRUE(secret) << "the second owner did not start";
        const ClipboardData text = source->read(QStringLiteral("text/plain;charset=utf-8"));
        EXPECT_EQ(image.status, Status::Replaced);
        EXPECT_EQ(image.bytes.toStdString(), "");
        EXPECT_EQ(text.status, Status::Replaced);
        EXPECT_EQ(text.bytes.toStdString(), "");

        // The next capture checks the new owner, and sees its marker.
        if (c.duringTheRead) {
            EXPECT_EQ(source->waitForChange(Clock::now() + 5s), Wake::Changed);
        }
        EXPECT_TRUE(source->targets().names.contains(QStringLiteral("x-kde-passwordManagerHint")));
    }
}

TEST_F(WaylandClipboardSourceTest, ChangeDuringAReadIsKeptForTheNextWait) {
    const QString type = QStringLiteral("text/plain;charset=utf-8");
    const auto owner = fixtureOwner({"--never-write", type.toStdString()});
    auto source = makeSource(kTight);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->targets().status, Status::Ok);
    auto reading = std::async(std::launch::async, [&] { return source->read(type); });
    ASSERT_TRUE(owner->waitForLine("asked " + type.toStdString(), 10s));
    wlCopy("copied while reading");
    EXPECT_EQ(reading.get().status, Status::Replaced);
    EXPECT_EQ(source->waitForChange(Clock::now()), Wake::Changed);
    ASSERT_EQ(source->targets().status, Status::Ok);
    EXPECT_EQ(source->read(type).bytes, "copied while reading");
}

// For xterm and urxvt, which paste PRIMARY: the primary selection is set
// through data-control and served, the clipboard left as it was.
TEST_F(WaylandClipboardSourceTest, PrimarySelectionReachesWaylandPrograms) {
    auto source = makeSource(kTight);
    ASSERT_TRUE(source);
    Pump pump(*source);
    WaylandPasteboard pasteboard(*source);
    wlCopy("on the clipboard");
    const QByteArray text = QStringLiteral("for a terminal \u00e9").toUtf8();
    ASSERT_TRUE(pasteboard.writePrimaryText(QString::fromUtf8(text)));
    EXPECT_TRUE(waitUntil([&] {
        return run(QStringLiteral("wl-paste"),
                   {QStringLiteral("--primary"), QStringLiteral("--no-newline")}) == text;
    })) << "wl-paste --primary gives \""
        << run(QStringLiteral("wl-paste"),
               {QStringLiteral("--primary"), QStringLiteral("--no-newline")})
               .toStdString()
        << "\"";
    EXPECT_EQ(run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}),
              "on the clipboard");
}

// The connection broken under the source (its socket shut down, as when the
// compositor goes away): a copy-back is refused, not dropped silently, and
// the break is said once.
TEST_F(WaylandClipboardSourceTest, CopyBackAfterTheConnectionBrokeIsRefused) {
    auto source = makeSource(kTight);
    ASSERT_TRUE(source);
    const pid_t compositor = compositorPid();
    const std::vector<int> connections = connectionsTo(compositor);
    ASSERT_EQ(connections.size(), 1u) << "the source's connection, alone";
    ::testing::internal::CaptureStderr();
    {
        Pump pump(*source);
        WaylandPasteboard pasteboard(*source);
        EXPECT_TRUE(pasteboard.writeText(QStringLiteral("while connected")));
        EXPECT_TRUE(waitUntil([] {
            return run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}) ==
                   "while connected";
        }));

        shutdown(connections[0], SHUT_RDWR);
        // Taken until the source's thread has seen the break, refused from then on.
        EXPECT_TRUE(waitUntil([&] { return !pasteboard.writeText(QStringLiteral("after")); }));
        const std::uint64_t count = pasteboard.changeCount();
        EXPECT_FALSE(pasteboard.writeText(QStringLiteral("after")));
        EXPECT_FALSE(pasteboard.writeImage(QByteArray("\x89PNG", 4), QStringLiteral("image/png")));
        EXPECT_FALSE(pasteboard.writePrimaryText(QStringLiteral("after")));
        EXPECT_EQ(pasteboard.changeCount(), count);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    const std::string line =
        "stashbin: the Wayland connection broke; copies are no longer recorded\n";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
}

}  // namespace
}  // namespace stashbin
