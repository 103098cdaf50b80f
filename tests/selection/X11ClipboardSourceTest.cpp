// The X11 clipboard reader against real owners on a private X server: xclip
// and a fixture owner (selection_owner) that can be slow, silent, lying or
// quitting halfway.

#include "ChildProcess.h"
#include "RequestDelayLink.h"
#include "X11ClipboardSource.h"
#include "X11Connection.h"
#include "XcbReply.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace stashbin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Status = ClipboardData::Status;
using Wake = ClipboardSource::Wake;
using test::ChildProcess;

// Short limits so that hostile owners cost little time.
constexpr X11ClipboardSource::Limits kTight{
    .stepTimeout = 300ms, .answerTimeout = 900ms, .readTimeout = 2000ms, .maxBytes = 64 * 1024};
constexpr X11ClipboardSource::Limits kLong{
    .stepTimeout = 10s, .answerTimeout = 10s, .readTimeout = 30s, .maxBytes = 1024};

std::string hex(const QByteArray& bytes) {
    return bytes.toHex().toStdString();
}

// What the fixture owner serves for --size n.
QByteArray pattern(qsizetype n) {
    QByteArray bytes(n, '\0');
    for (qsizetype i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

template <typename F>
auto timed(F&& f) {
    const auto start = Clock::now();
    auto result = f();
    return std::pair{std::move(result), Clock::now() - start};
}

class X11ClipboardSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        observer_ = X11Connection::open();
        ASSERT_TRUE(observer_) << "needs an X display";
        clipboard_ = atom("CLIPBOARD");
        clearClipboard();
    }
    void TearDown() override {
        owners_.clear();
        if (observer_) {
            clearClipboard();
        }
    }

    xcb_atom_t atom(const char* name) {
        xcb_connection_t* c = observer_->get();
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_window_t clipboardOwner() {
        xcb_connection_t* c = observer_->get();
        const XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr));
        return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    }

    // Any client may empty a selection; its owner gets a SelectionClear.
    void clearClipboard() {
        xcb_set_selection_owner(observer_->get(), XCB_WINDOW_NONE, clipboard_, XCB_CURRENT_TIME);
        clipboardOwner();  // a round trip: the server has done it
    }

    bool waitForOwnerOtherThan(xcb_window_t previous) {
        const auto deadline = Clock::now() + 10s;
        while (Clock::now() < deadline) {
            const xcb_window_t owner = clipboardOwner();
            if (owner != XCB_WINDOW_NONE && owner != previous) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    // The fixture owner with `args`, once it owns the clipboard.
    ChildProcess& fixtureOwner(std::vector<std::string> args) {
        args.insert(args.begin(), STASHBIN_SELECTION_OWNER);
        auto& child = *owners_.emplace_back(std::make_unique<ChildProcess>(args));
        EXPECT_TRUE(child.waitForLine("ready", 10s)) << "the fixture owner did not start";
        return child;
    }

    // xclip offering `bytes` as UTF8_STRING (and its other text targets);
    // -quiet keeps it in the foreground (and chatty on stderr).
    ChildProcess& xclipOwner(const QByteArray& bytes) {
        auto& file = *files_.emplace_back(std::make_unique<QTemporaryFile>());
        EXPECT_TRUE(file.open());
        file.write(bytes);
        file.flush();
        const xcb_window_t previous = clipboardOwner();
        auto& child = *owners_.emplace_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{"xclip", "-selection", "clipboard", "-quiet", "-i",
                                     file.fileName().toStdString()},
            /*quiet=*/true));
        EXPECT_TRUE(waitForOwnerOtherThan(previous)) << "xclip did not take the clipboard";
        return child;
    }

    static std::unique_ptr<X11ClipboardSource> makeSource(X11ClipboardSource::Limits limits = {}) {
        QString error;
        auto source = X11ClipboardSource::create(X11Connection::open({}, &error), limits, &error);
        EXPECT_TRUE(source) << error.toStdString();
        return source;
    }

    std::unique_ptr<X11Connection> observer_;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    std::vector<std::unique_ptr<ChildProcess>> owners_;
    std::vector<std::unique_ptr<QTemporaryFile>> files_;
};

TEST(X11ConnectionTest, NoDisplayIsAnErrorNotACrash) {
    QString error;
    EXPECT_EQ(X11Connection::open(QStringLiteral(":4711"), &error), nullptr);
    EXPECT_TRUE(error.contains(":4711")) << error.toStdString();
}

TEST_F(X11ClipboardSourceTest, ReadsTextFromXclipExactly) {
    const QByteArray text = QStringLiteral("grüße, 世界 🦞\n  ").toUtf8();
    xclipOwner(text);
    auto source = makeSource();
    const QStringList targets = source->targets().names;
    EXPECT_TRUE(targets.contains("UTF8_STRING")) << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains("TARGETS"));
    const ClipboardData data = source->read("UTF8_STRING");
    EXPECT_EQ(data.status, Status::Ok);
    EXPECT_EQ(data.bytes, text);
    // An offered name that this owner lacks, and one no client ever named.
    EXPECT_EQ(source->read("image/png").status, Status::Refused);
    EXPECT_EQ(source->read("x-stashbin-never-interned-anywhere").status, Status::Refused);
}

// An INCR owner writes its first chunk as soon as it sees the header
// deleted. Deleting the header a second time would throw away a chunk that
// came in between; a link that holds our requests back after each
// DeleteProperty lets the owner's chunk come there every time.
TEST_F(X11ClipboardSourceTest, IncrementalTransferKeepsAFirstChunkWrittenRightAfterTheHeader) {
    fixtureOwner({"--incr", "1000", "--size", "5000"});
    test::RequestDelayLink link(XCB_DELETE_PROPERTY, 150ms);
    ASSERT_FALSE(link.displayName().empty()) << "cannot set up the delaying link";
    QString error;
    auto source = X11ClipboardSource::create(
        X11Connection::open(QString::fromStdString(link.displayName()), &error),
        {.stepTimeout = 3s, .answerTimeout = 3s, .readTimeout = 20s, .maxBytes = 64 * 1024},
        &error);
    ASSERT_TRUE(source) << error.toStdString();
    const ClipboardData data = source->read("UTF8_STRING");
    EXPECT_EQ(data.status, Status::Ok);
    EXPECT_EQ(hex(data.bytes), hex(pattern(5000)));
}

TEST_F(X11ClipboardSourceTest, ReadsALargeIncrementalTransferFromXclip) {
    QByteArray big(3 * 1024 * 1024 + 3, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>('0' + (i * 7919) % 75);
    }
    xclipOwner(big);
    auto source = makeSource();
    const ClipboardData data = source->read("UTF8_STRING");
    ASSERT_EQ(data.status, Status::Ok);
    EXPECT_EQ(data.bytes.size(), big.size());
    EXPECT_TRUE(data.bytes == big);
}

// The bytes come back raw, whatever they are, and each owner's own targets.
TEST_F(X11ClipboardSourceTest, ReturnsRawBytesOfEachTarget) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* target;
        QByteArray expected;
        QStringList offered;
        QStringList notOffered;
    };
    const Case cases[] = {
        {"NUL byte", {"--data-hex", "610062"}, "UTF8_STRING", QByteArray("a\0b", 3), {}, {}},
        {"invalid UTF-8",
         {"--data-hex", "fffec328e282"},
         "UTF8_STRING",
         QByteArray::fromHex("fffec328e282"),
         {},
         {}},
        {"STRING only (Latin-1)",
         {"--target", "STRING", "--type", "STRING", "--data-hex", "6772fcdf65"},
         "STRING",
         QByteArray::fromHex("6772fcdf65"),
         {"STRING"},
         {"UTF8_STRING"}},
        {"empty", {"--data-hex", ""}, "UTF8_STRING", QByteArray(), {}, {}},
        // Longer than a step, as an owner that converts its data when asked.
        {"slow first answer", {"--answer-delay-ms", "600"}, "UTF8_STRING", "hello", {}, {}},
        {"INCR in small chunks",
         {"--size", "10000", "--incr", "999"},
         "UTF8_STRING",
         pattern(10000),
         {},
         {}},
        {"INCR header larger than the data",
         {"--size", "5000", "--incr", "1000", "--incr-header", "60000"},
         "UTF8_STRING",
         pattern(5000),
         {},
         {}},
        {"INCR header smaller than the data",
         {"--size", "5000", "--incr", "1000", "--incr-header", "10"},
         "UTF8_STRING",
         pattern(5000),
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtureOwner(c.args);
        auto source = makeSource(kTight);
        const QStringList targets = source->targets().names;
        for (const QString& t : c.offered) {
            EXPECT_TRUE(targets.contains(t)) << targets.join(' ').toStdString();
        }
        for (const QString& t : c.notOffered) {
            EXPECT_FALSE(targets.contains(t)) << targets.join(' ').toStdString();
            EXPECT_EQ(source->read(t).status, Status::Refused);
        }
        const ClipboardData data = source->read(c.target);
        EXPECT_EQ(data.status, Status::Ok);
        EXPECT_EQ(hex(data.bytes), hex(c.expected));
        owners_.clear();
    }
}

TEST_F(X11ClipboardSourceTest, ListsManyTargets) {
    fixtureOwner({"--extra-targets", "300"});
    auto source = makeSource();
    for (int round = 0; round < 2; ++round) {  // the second from known names
        const QStringList targets = source->targets().names;
        EXPECT_EQ(targets.size(), 302);  // TARGETS, UTF8_STRING and the 300
        EXPECT_TRUE(targets.contains("x-stashbin-test-0"));
        EXPECT_TRUE(targets.contains("x-stashbin-test-299"));
    }
    EXPECT_EQ(source->read("x-stashbin-test-123").bytes, "hello");
}

TEST_F(X11ClipboardSourceTest, EmptyClipboardGivesNothing) {
    auto source = makeSource(kTight);
    const auto [data, elapsed] = timed([&] { return source->read("UTF8_STRING"); });
    EXPECT_EQ(data.status, Status::Refused);
    EXPECT_LT(elapsed, 300ms);  // the server itself says there is no owner
    const ClipboardTargets targets = source->targets();
    EXPECT_EQ(targets.status, Status::Refused);
    EXPECT_TRUE(targets.names.isEmpty());
}

TEST_F(X11ClipboardSourceTest, OnlyNewOwnersAreChangesAndTheyCoalesce) {
    xclipOwner("present at start");
    auto source = makeSource();
    EXPECT_EQ(source->waitForChange(Clock::now() + 300ms), Wake::Deadline);

    xclipOwner("one");
    xclipOwner("two");
    fixtureOwner({});
    EXPECT_EQ(source->waitForChange(Clock::now() + 5s), Wake::Changed);
    EXPECT_EQ(source->waitForChange(Clock::now() + 300ms), Wake::Deadline);

    // The owner quitting and the clipboard being emptied are not copies.
    owners_.back()->kill();
    clearClipboard();
    EXPECT_EQ(source->waitForChange(Clock::now() + 300ms), Wake::Deadline);

    // A deadline already passed still reports a change that is there.
    fixtureOwner({});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(source->waitForChange(Clock::now()), Wake::Changed);
}

TEST_F(X11ClipboardSourceTest, ChangeDuringAReadIsKeptForTheNextWait) {
    fixtureOwner({"--silent"});
    auto source = makeSource(kTight);
    auto reading = std::async(std::launch::async, [&] { return source->read("UTF8_STRING"); });
    std::this_thread::sleep_for(50ms);
    xclipOwner("copied while reading");
    EXPECT_EQ(reading.get().status, Status::TimedOut);
    EXPECT_EQ(source->waitForChange(Clock::now()), Wake::Changed);
    EXPECT_EQ(source->read("UTF8_STRING").bytes, "copied while reading");
}

// A read gives the data of the owner whose targets were checked (for the
// password managers' markers) or nothing: once another owner has taken the
// clipboard, reads say Replaced until targets() is asked again, and the new
// owner is never asked for its data in the meantime.
TEST_F(X11ClipboardSourceTest, ReadsOnlyFromTheOwnerWhoseTargetsWereChecked) {
    struct Case {
        const char* name;
        std::vector<std::string> firstOwner;
        bool replacedDuringRead;
    };
    const Case cases[] = {
        {"replaced after its targets were answered", {"--data-hex", "6f6c64"}, false},
        // The owner asked answers after it has lost the clipboard: its
        // answer comes after the change, and is dropped all the same.
        {"replaced while the read waits for its answer",
         {"--data-hex", "6f6c64", "--hold-until-cleared"},
         true},
        // Its chunks would take 20 s; the read ends as soon as the change
        // is seen, not at a deadline (10 s a step here).
        {"replaced while an INCR transfer drips",
         {"--incr", "10", "--size", "1000", "--chunk-delay-ms", "200"},
         true},
    };
    const QByteArray secret = "new owner's secret";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.firstOwner;
        args.push_back("--log-requests");
        ChildProcess& first = fixtureOwner(args);
        auto source = makeSource(kLong);
        const ClipboardTargets targets = source->targets();
        ASSERT_EQ(targets.status, Status::Ok);
        EXPECT_TRUE(targets.names.contains("UTF8_STRING"));

        const std::vector<std::string> secondOwner{"--log-requests", "--data-hex", hex(secret)};
        ChildProcess* second = nullptr;
        ClipboardData data;
        if (c.replacedDuringRead) {
            auto reading =
                std::async(std::launch::async, [&] { return source->read("UTF8_STRING"); });
            EXPECT_TRUE(first.waitForLine("asked UTF8_STRING", 10s));
            second = &fixtureOwner(secondOwner);
            const auto [result, elapsed] = timed([&] { return reading.get(); });
            data = result;
            EXPECT_LT(elapsed, 5s);
        } else {
            second = &fixtureOwner(secondOwner);
            data = source->read("UTF8_STRING");
        }
        EXPECT_EQ(data.status, Status::Replaced);
        EXPECT_TRUE(data.bytes.isEmpty()) << data.bytes.toStdString();
        // Every read until the next targets() call.
        EXPECT_EQ(source->read("UTF8_STRING").status, Status::Replaced);

        // The new owner's first request is the next targets() call's.
        const ClipboardTargets again = source->targets();
        EXPECT_EQ(again.status, Status::Ok);
        std::vector<std::string> before;
        EXPECT_TRUE(second->waitForLine("asked TARGETS", 10s, &before));
        EXPECT_TRUE(before.empty()) << "the new owner was asked for " << before.front();
        const ClipboardData now = source->read("UTF8_STRING");
        EXPECT_EQ(now.status, Status::Ok);
        EXPECT_EQ(now.bytes, secret);
        owners_.clear();
    }
}

// Every hostile owner costs at most the read's deadlines, and nothing of
// its data is returned. Deadlines here: 900 ms for the answer, 300 ms per
// later step, 2 s in all.
TEST_F(X11ClipboardSourceTest, HostileOwnersAreCutOffByTheDeadlinesAndTheCap) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Status expected;
        std::chrono::milliseconds atLeast;
        std::chrono::milliseconds atMost;
    };
    const Case cases[] = {
        {"silent", {"--silent"}, Status::TimedOut, 900ms, 2700ms},
        // Each chunk comes within the step deadline; the whole never ends in time.
        {"slow drip",
         {"--size", "6000", "--incr", "100", "--chunk-delay-ms", "150"},
         Status::TimedOut,
         2000ms,
         4000ms},
        {"quits mid-transfer",
         {"--size", "5000", "--incr", "1000", "--exit-after-chunks", "2"},
         Status::Failed,
         0ms,
         280ms},
        {"over the cap", {"--size", "70000"}, Status::TooLarge, 0ms, 280ms},
        {"INCR header over the cap",
         {"--size", "100", "--incr", "50", "--incr-header", "2000000000"},
         Status::TooLarge,
         0ms,
         280ms},
        {"INCR header under the cap, data over it",
         {"--size", "200000", "--incr", "16000", "--incr-header", "100"},
         Status::TooLarge,
         0ms,
         900ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtureOwner(c.args);
        auto source = makeSource(kTight);
        const auto [data, elapsed] = timed([&] { return source->read("UTF8_STRING"); });
        EXPECT_EQ(data.status, c.expected);
        EXPECT_TRUE(data.bytes.isEmpty());
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LE(elapsed, c.atMost);
        owners_.clear();
    }
}

TEST_F(X11ClipboardSourceTest, FrozenOwnerTimesOut) {
    ChildProcess& xclip = xclipOwner("frozen");
    xclip.signal(SIGSTOP);
    auto source = makeSource(kTight);
    const auto [data, elapsed] = timed([&] { return source->read("UTF8_STRING"); });
    EXPECT_EQ(data.status, Status::TimedOut);
    EXPECT_GE(elapsed, 900ms);
    EXPECT_LE(elapsed, 2700ms);
    const auto [targets, targetsElapsed] = timed([&] { return source->targets(); });
    EXPECT_EQ(targets.status, Status::TimedOut);
    EXPECT_TRUE(targets.names.isEmpty());
    EXPECT_LE(targetsElapsed, 2700ms);
    xclip.signal(SIGCONT);
}

// An answer that comes after its read gave up goes to a window that no
// longer exists; the next read gets its own answer, not that one.
TEST_F(X11ClipboardSourceTest, LateAnswerIsNotTakenForTheNextRead) {
    // Answer deadline 1 s: the first answer comes at 1.4 s, during the second
    // read (which starts at 1 s); the second answer comes 0.7 s after it asked.
    fixtureOwner({"--first-answer-delay-ms", "1400", "--answer-delay-ms", "700", "--first-data-hex",
                  "7374616c65", "--data-hex", "6672657368"});
    auto source =
        makeSource({.stepTimeout = 1s, .answerTimeout = 1s, .readTimeout = 5s, .maxBytes = 1024});
    EXPECT_EQ(source->read("UTF8_STRING").status, Status::TimedOut);
    const ClipboardData second = source->read("UTF8_STRING");
    EXPECT_EQ(second.status, Status::Ok);
    EXPECT_EQ(second.bytes, "fresh");
}

TEST_F(X11ClipboardSourceTest, InterruptEndsAWaitAndAReadAndEveryLaterCall) {
    fixtureOwner({"--silent"});
    {
        auto source = makeSource(kLong);
        auto waiting = std::async(std::launch::async, [&] {
            return timed([&] { return source->waitForChange(Clock::time_point::max()); });
        });
        std::this_thread::sleep_for(200ms);
        source->interrupt();
        const auto [wake, elapsed] = waiting.get();
        EXPECT_EQ(wake, Wake::Interrupted);
        EXPECT_LT(elapsed, 2s);
    }
    auto source = makeSource(kLong);
    auto reading = std::async(std::launch::async,
                              [&] { return timed([&] { return source->read("UTF8_STRING"); }); });
    std::this_thread::sleep_for(200ms);
    source->interrupt();
    const auto [data, elapsed] = reading.get();
    EXPECT_EQ(data.status, Status::Interrupted);
    EXPECT_LT(elapsed, 2s);

    const auto [later, laterElapsed] = timed([&] {
        return std::tuple{source->waitForChange(Clock::now() + 10s), source->read("UTF8_STRING"),
                          source->targets()};
    });
    EXPECT_EQ(std::get<0>(later), Wake::Interrupted);
    EXPECT_EQ(std::get<1>(later).status, Status::Interrupted);
    EXPECT_EQ(std::get<2>(later).status, Status::Interrupted);
    EXPECT_LT(laterElapsed, 500ms);
}

// The server closing our connection mid-read (as when it is killed).
TEST_F(X11ClipboardSourceTest, BrokenConnectionFailsAndLaterCallsFailFast) {
    fixtureOwner({"--silent"});
    auto source = makeSource(kLong);
    ::testing::internal::CaptureStderr();
    auto reading = std::async(std::launch::async,
                              [&] { return timed([&] { return source->read("UTF8_STRING"); }); });
    std::this_thread::sleep_for(200ms);
    xcb_kill_client(observer_->get(), source->window());
    clipboardOwner();
    const auto [data, elapsed] = reading.get();
    EXPECT_EQ(data.status, Status::Failed);
    EXPECT_LT(elapsed, 2s);

    const auto [again, againElapsed] = timed([&] { return source->read("UTF8_STRING"); });
    EXPECT_EQ(again.status, Status::Failed);
    EXPECT_EQ(source->targets().status, Status::Failed);
    EXPECT_LT(againElapsed, 100ms);
    // No change can come any more: the wait lasts until its deadline (it
    // does not spin) and interrupt() still ends it.
    const auto [wake, waited] = timed([&] { return source->waitForChange(Clock::now() + 300ms); });
    EXPECT_EQ(wake, Wake::Deadline);
    EXPECT_GE(waited, 250ms);
    source->interrupt();
    EXPECT_EQ(source->waitForChange(Clock::now() + 10s), Wake::Interrupted);
    // Said once, not at every failing call: recording has stopped.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("copies are not recorded"), std::string::npos) << said;
    EXPECT_EQ(said.find("copies are not recorded"), said.rfind("copies are not recorded")) << said;
}

}  // namespace
}  // namespace stashbin
