#include "GnomeCustomShortcut.h"

#include <gtest/gtest.h>

namespace stashbin {
namespace {

// GNOME spells one combination many ways; only Super+Shift+V itself, with no
// other modifier, is the one Stashbin wants.
TEST(GnomeCustomShortcut, RecognisesSuperShiftVHoweverSpelt) {
    struct Case {
        const char* accelerator;
        bool isIt;
    };
    const Case cases[] = {
        {"<Super><Shift>v", true},
        {"<Shift><Super>v", true},
        {"<Shift><Super>V", true},
        {"<Mod4><Shift>v", true},
        {"<SUPER><shift>v", true},
        {" <Super><Shift>v ", true},
        {"<Super>v", false},
        {"<Shift>v", false},
        {"<Control><Super><Shift>v", false},
        {"<Primary><Super><Shift>v", false},
        {"<Alt><Super><Shift>v", false},
        {"<Super><Shift>c", false},
        {"<Super><Shift>", false},
        {"<Super><Shift", false},
        {"disabled", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GnomeCustomShortcut::isSuperShiftV(QString::fromUtf8(c.accelerator)), c.isIt)
            << c.accelerator;
    }
}

TEST(GnomeCustomShortcut, RecognisesTheToggleCommand) {
    EXPECT_TRUE(GnomeCustomShortcut::runsToggle(u"stashbin --toggle"));
    EXPECT_TRUE(GnomeCustomShortcut::runsToggle(u"/usr/local/bin/stashbin  --toggle"));
    EXPECT_FALSE(GnomeCustomShortcut::runsToggle(u"stashbin"));
    EXPECT_FALSE(GnomeCustomShortcut::runsToggle(u"stashbin --quit"));
    EXPECT_FALSE(GnomeCustomShortcut::runsToggle(u"notstashbin --toggle"));
    EXPECT_FALSE(GnomeCustomShortcut::runsToggle(u"sh -c 'stashbin --toggle'"));
}

}  // namespace
}  // namespace stashbin
