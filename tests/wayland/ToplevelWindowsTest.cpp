// Which window a Wayland paste goes to, from the activations a compositor
// reported: the list both Wayland pasters keep.

#include "ToplevelWindows.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace stashbin {
namespace {

using namespace std::chrono_literals;
using Clock = ToplevelWindows::Clock;

// Handles stand for the protocol's objects: only their addresses count.
int editor, terminal, browser, popup;

// One activation change the compositor reported, `at` after the start.
struct Change {
    int* handle;
    bool activated;
    std::chrono::milliseconds at;
};

struct TargetCase {
    const char* name;
    std::vector<Change> changes;
    int* expected;  // null: no target
};

class ToplevelWindowsTest : public ::testing::Test {
protected:
    ToplevelWindowsTest() {
        for (auto [handle, appId] :
             {std::pair{&editor, "org.gnome.TextEditor"}, std::pair{&terminal, "org.kde.konsole"},
              std::pair{&browser, "firefox"}, std::pair{&popup, "stashbin"}}) {
            windows.add(handle);
            windows.setAppId(handle, QString::fromLatin1(appId));
        }
    }

    std::uint64_t idOf(const void* handle) const {
        for (const ToplevelWindows::Window& window : windows.all()) {
            if (window.handle == handle) {
                return window.id;
            }
        }
        return 0;
    }

    // KWin 5.27 gives an XWayland window its class in lower case.
    ToplevelWindows windows{{QStringLiteral("Stashbin")}};
    const Clock::time_point start = Clock::now();
};

class ToplevelWindowsTargetTest : public ToplevelWindowsTest,
                                  public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ToplevelWindowsTargetTest, PicksTheWindowThePasteGoesTo) {
    for (const Change& change : GetParam().changes) {
        windows.setActivated(change.handle, change.activated, start + change.at);
    }
    const std::optional<PasteTarget> target = windows.target();
    if (GetParam().expected == nullptr) {
        EXPECT_FALSE(target.has_value()) << target->windowClass.toStdString();
        return;
    }
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->window, idOf(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    , ToplevelWindowsTargetTest,
    ::testing::Values(
        TargetCase{"NoneActivated", {}, nullptr},
        TargetCase{"AnotherProgramsWindow", {{&editor, true, 0ms}}, &editor},
        TargetCase{"TheLastActivatedOfSeveral",
                   {{&editor, true, 0ms}, {&terminal, true, 10ms}},
                   &terminal},
        TargetCase{"TheOneOursTookTheActivationFrom",
                   {{&editor, true, 0ms}, {&editor, false, 500ms}, {&popup, true, 520ms}},
                   &editor},
        TargetCase{"TheOneOursTookItFromOnASecondAtMost",
                   {{&editor, true, 0ms}, {&editor, false, 500ms}, {&popup, true, 1500ms}},
                   &editor},
        TargetCase{"NoneWhenOursCameLaterThanThat",
                   {{&editor, true, 0ms}, {&editor, false, 500ms}, {&popup, true, 1501ms}},
                   nullptr},
        TargetCase{"TheLastToLoseIt",
                   {{&editor, true, 0ms},
                    {&editor, false, 100ms},
                    {&terminal, true, 100ms},
                    {&terminal, false, 200ms},
                    {&popup, true, 210ms}},
                   &terminal},
        TargetCase{"NoneWhenOnlyOursWasEverActivated", {{&popup, true, 0ms}}, nullptr},
        TargetCase{"OursLostItToAnother",
                   {{&popup, true, 0ms}, {&popup, false, 100ms}, {&browser, true, 100ms}},
                   &browser}),
    [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST_F(ToplevelWindowsTest, TheTargetCarriesItsAppIdAndKeystroke) {
    windows.setActivated(&terminal, true);
    const std::optional<PasteTarget> target = windows.target();
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(target->windowClass, QStringLiteral("org.kde.konsole"));
    EXPECT_EQ(target->keystroke.key, PasteKey::CtrlShiftV);
    EXPECT_GE(target->window, std::uint64_t{1} << 32) << "never an X window id";
}

TEST_F(ToplevelWindowsTest, ReportsOnlyChangesOfKnownWindows) {
    int unknown = 0;
    EXPECT_FALSE(windows.setActivated(&unknown, true));
    EXPECT_FALSE(windows.setAppId(&unknown, QStringLiteral("gedit")));
    EXPECT_TRUE(windows.setActivated(&editor, true));
    EXPECT_FALSE(windows.setActivated(&editor, true)) << "already activated";
    EXPECT_FALSE(windows.setAppId(&editor, QStringLiteral("org.gnome.TextEditor")));
    EXPECT_TRUE(windows.setAppId(&editor, QStringLiteral("gedit")));
    EXPECT_EQ(windows.activatedAppId(), QStringLiteral("gedit"));
}

TEST_F(ToplevelWindowsTest, TheActivatedAppIdIncludesOurs) {
    EXPECT_EQ(windows.activatedAppId(), std::nullopt);
    windows.setActivated(&popup, true);
    EXPECT_EQ(windows.activatedAppId(), QStringLiteral("stashbin"));
    int unnamed = 0;
    windows.add(&unnamed);
    windows.setActivated(&unnamed, true, Clock::now() + 1s);
    EXPECT_EQ(windows.activatedAppId(), std::nullopt) << "no app_id yet";
}

TEST_F(ToplevelWindowsTest, AClosedWindowIsNoTarget) {
    windows.setActivated(&editor, true, start);
    windows.setActivated(&editor, false, start + 10ms);
    windows.setActivated(&popup, true, start + 20ms);
    const std::uint64_t id = idOf(&editor);
    windows.remove(&editor);
    EXPECT_EQ(windows.find(id), nullptr);
    EXPECT_FALSE(windows.target().has_value());
}

}  // namespace
}  // namespace stashbin
