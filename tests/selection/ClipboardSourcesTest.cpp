// What both clipboard sources count as a change, and what a capture then
// reads, in one table run against each: the X11 source with Qt's clipboard
// on a private X server (selection_sources_x11), the Wayland source with its
// own pasteboard on headless sway and KWin (wayland_sources_sway,
// wayland_sources_kwin). Each ctest entry picks its system with
// --gtest_filter; the other programs are xclip and wl-clipboard, and the
// fixture owners of the two readers' tests.

#include "ChildProcess.h"
#include "ClipboardSource.h"
#include "Pasteboard.h"
#include "QtPasteboard.h"
#include "WaylandClipboardSource.h"
#include "WaylandPasteboard.h"
#include "X11ClipboardSource.h"
#include "X11Connection.h"
#include "XcbReply.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stashbin {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Status = ClipboardData::Status;
using Wake = ClipboardSource::Wake;
using test::ChildProcess;

enum class System { X11, Wayland };

// Runs a program to its end (xclip and wl-copy return once a server of
// theirs has the selection), its output dropped.
void run(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    if (!input.isNull()) {
        process.write(input);
    }
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(10000)) << program.toStdString();
}

// Runs the GUI thread's events (which serve Qt's clipboard, our copy-back on
// X11) until `done` or `timeout`.
template <typename F>
bool serveUntil(F&& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The capture thread as the monitor runs it: at each change, the targets,
// then the text of the owner whose targets they are, kept in order.
class Recorder {
public:
    explicit Recorder(ClipboardSource& source) : source_(source), thread_([this] { run(); }) {}
    ~Recorder() {
        source_.interrupt();
        thread_.join();
    }
    std::vector<std::string> captures() const {
        const std::lock_guard lock(mutex_);
        return captures_;
    }

private:
    void run() {
        for (;;) {
            const Wake wake = source_.waitForChange(Clock::now() + 10s);
            if (wake == Wake::Interrupted) {
                return;
            }
            if (wake == Wake::Changed) {
                std::string captured = capture();
                const std::lock_guard lock(mutex_);
                captures_.push_back(std::move(captured));
            }
        }
    }
    std::string capture() {
        const ClipboardTargets offered = source_.targets();
        if (offered.status != Status::Ok) {
            return "<no targets: " + std::to_string(static_cast<int>(offered.status)) + ">";
        }
        for (const char* target : {"text/plain;charset=utf-8", "UTF8_STRING"}) {
            if (offered.names.contains(QLatin1String(target))) {
                const ClipboardData data = source_.read(QLatin1String(target));
                return data.status == Status::Ok
                           ? data.bytes.toStdString()
                           : "<read: " + std::to_string(static_cast<int>(data.status)) + ">";
            }
        }
        return "<no text>";
    }

    ClipboardSource& source_;
    mutable std::mutex mutex_;
    std::vector<std::string> captures_;
    std::thread thread_;
};

class ClipboardSourcesTest : public ::testing::TestWithParam<System> {
protected:
    bool x11() const { return GetParam() == System::X11; }

    void SetUp() override {
        if (x11()) {
            observer_ = X11Connection::open();
            ASSERT_TRUE(observer_) << "needs an X display";
        }
        empty();
    }
    void TearDown() override {
        recorder_.reset();
        pasteboard_.reset();
        source_.reset();
        owner_.reset();
    }

    xcb_atom_t atom(const char* name) {
        xcb_connection_t* c = observer_->get();
        const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    xcb_window_t ownerOf(const char* selection) {
        xcb_connection_t* c = observer_->get();
        const XcbReply<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr));
        return reply ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
    }

    // Nobody owns the clipboard.
    void empty() {
        if (x11()) {
            xcb_set_selection_owner(observer_->get(), XCB_WINDOW_NONE, atom("CLIPBOARD"),
                                    XCB_CURRENT_TIME);
            ownerOf("CLIPBOARD");  // a round trip: the server has done it
        } else {
            run(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
        }
    }

    // xclip puts `text` on `selection` (its server takes it after xclip
    // itself returned): until the server names a new owner.
    void xclip(const char* selection, const QByteArray& text) {
        const xcb_window_t previous = ownerOf(selection);
        run(QStringLiteral("xclip"),
            {QStringLiteral("-selection"), QString::fromLatin1(selection).toLower(),
             QStringLiteral("-i")},
            text);
        EXPECT_TRUE(serveUntil([&] {
            const xcb_window_t owner = ownerOf(selection);
            return owner != XCB_WINDOW_NONE && owner != previous;
        })) << "xclip did not take "
            << selection;
    }

    // A copy in another program, which keeps serving it.
    void copyElsewhere(const QByteArray& text) {
        if (x11()) {
            xclip("CLIPBOARD", text);
        } else {
            run(QStringLiteral("wl-copy"), {}, text);
        }
    }

    // A selection in another program: PRIMARY, never the clipboard.
    void selectElsewhere(const QByteArray& text) {
        if (x11()) {
            xclip("PRIMARY", text);
        } else {
            run(QStringLiteral("wl-copy"), {QStringLiteral("--primary")}, text);
        }
    }

    // An owner (the reader tests' fixture) that can be made to quit.
    void startQuittingOwner(const std::string& text) {
        if (x11()) {
            owner_ = std::make_unique<ChildProcess>(
                std::vector<std::string>{STASHBIN_SELECTION_OWNER, "--data-hex",
                                         QByteArray::fromStdString(text).toHex().toStdString()});
        } else {
            owner_ = std::make_unique<ChildProcess>(std::vector<std::string>{
                STASHBIN_WAYLAND_OWNER, "--data", text, "text/plain;charset=utf-8"});
        }
        ASSERT_TRUE(owner_->waitForLine("ready", 10s)) << "the fixture owner did not start";
    }

    // The source, our pasteboard on that clipboard, and the capture thread.
    void start() {
        QString error;
        if (x11()) {
            source_ = X11ClipboardSource::create(X11Connection::open({}, &error), &error);
            pasteboard_ = std::make_unique<QtPasteboard>(QGuiApplication::clipboard());
            // Qt's own connection learns of the present owner: a read of it
            // (a round trip) brings the earlier notices, which are then
            // handled, so they are not counted for what comes next, and Qt's
            // clock is that of the last owner, so our copy-back may replace it.
            EXPECT_FALSE(QGuiApplication::clipboard()->text().isEmpty());
            QCoreApplication::processEvents();
        } else {
            auto wayland = WaylandClipboardSource::create(&error);
            if (wayland) {
                pasteboard_ = std::make_unique<WaylandPasteboard>(*wayland);
            }
            source_ = std::move(wayland);
        }
        ASSERT_TRUE(source_) << error.toStdString();
        recorder_ = std::make_unique<Recorder>(*source_);
    }

    std::unique_ptr<X11Connection> observer_;
    std::unique_ptr<ChildProcess> owner_;
    std::unique_ptr<ClipboardSource> source_;
    std::unique_ptr<Pasteboard> pasteboard_;
    std::unique_ptr<Recorder> recorder_;
};

enum class Action { CopyElsewhere, CopyBack, OwnerQuits, Nothing, SelectElsewhere, SelectByUs };

TEST_P(ClipboardSourcesTest, WhatIsAChangeAndWhatTheCaptureReads) {
    struct Case {
        const char* name;
        Action action;
        const char* text;  // what the action copies or selects
        bool change;       // a change, whose text the capture reads
        // Whether the pasteboard's changeCount() grows; unset: not asked.
        std::optional<bool> counted;
    };
    const Case cases[] = {
        {"a copy in another program", Action::CopyElsewhere, "copied elsewhere", true, true},
        {"our own copy-back", Action::CopyBack, "chosen again", true, true},
        {"emptied: its owner quit", Action::OwnerQuits, nullptr, false, std::nullopt},
        {"what was there when the source was made", Action::Nothing, nullptr, false, false},
        {"a selection (PRIMARY) in another program", Action::SelectElsewhere, "only selected",
         false, false},
        {"our own primary selection (for a terminal)", Action::SelectByUs, "selected by us", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        empty();
        if (c.action == Action::OwnerQuits) {
            startQuittingOwner("held by a program that quits");
        } else {
            copyElsewhere("there before");
        }
        start();
        const std::uint64_t countBefore = pasteboard_->changeCount();

        switch (c.action) {
            case Action::CopyElsewhere:
                copyElsewhere(c.text);
                break;
            case Action::CopyBack:
                // As the popup's copy-back writes.
                pasteboard_->clear();
                pasteboard_->writeText(QString::fromUtf8(c.text));
                break;
            case Action::OwnerQuits:
                owner_->kill();
                break;
            case Action::Nothing:
                break;
            case Action::SelectElsewhere:
                selectElsewhere(c.text);
                break;
            case Action::SelectByUs:
                EXPECT_TRUE(pasteboard_->writePrimaryText(QString::fromUtf8(c.text)));
                break;
        }
        std::vector<std::string> expected;
        if (c.change) {
            expected.push_back(c.text);
            EXPECT_TRUE(serveUntil([&] { return !recorder_->captures().empty(); }))
                << "no change came";
        } else {
            // What is no change has come by now on any machine; the copy
            // after it shows that it was not taken for one either.
            serveUntil([] { return false; }, 1s);
        }
        if (c.counted == true) {
            EXPECT_TRUE(serveUntil([&] { return pasteboard_->changeCount() != countBefore; }));
        } else if (c.counted == false) {
            EXPECT_EQ(pasteboard_->changeCount(), countBefore);
        }

        const std::string after = std::string("after: ") + c.name;
        copyElsewhere(QByteArray::fromStdString(after));
        expected.push_back(after);
        EXPECT_TRUE(serveUntil([&] {
            const auto captures = recorder_->captures();
            return !captures.empty() && captures.back() == after;
        })) << "the copy after it was not captured";
        EXPECT_EQ(recorder_->captures(), expected);
        TearDown();
    }
}

INSTANTIATE_TEST_SUITE_P(, ClipboardSourcesTest, ::testing::Values(System::X11, System::Wayland),
                         [](const ::testing::TestParamInfo<System>& info) {
                             return info.param == System::X11 ? "X11" : "Wayland";
                         });

}  // namespace
}  // namespace stashbin
