// The keys KWin's fake input types a paste with, read from the seat's keyboard
// map as KWin hands it to a client: the map is compiled here from XKB's rules
// for a layout, written out as text, and the codes read from that text must
// be the keys that give `v`, Control and Shift there (and the US keys where
// the map cannot be read).

#include "FakeInputKeys.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace stashbin {
namespace {

struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

// The text of the keymap of `layout` (and `variant`) as a compositor sends
// it, ended by its NUL.
std::string keymapText(const char* layout, const char* variant) {
    const std::unique_ptr<xkb_context, ContextFree> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    const std::unique_ptr<xkb_keymap, KeymapFree> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return {};
    }
    const std::unique_ptr<char, decltype(&std::free)> text(
        xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1), &std::free);
    return std::string(text.get()) + '\0';
}

struct LayoutCase {
    const char* name;
    const char* layout;
    const char* variant;
    std::uint32_t v;  // the evdev code of the key that types `v`
};

class FakeInputKeysTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FakeInputKeysTest, TypesThePasteKeysOfTheSeatsLayout) {
    const LayoutCase& c = GetParam();
    const std::string text = keymapText(c.layout, c.variant);
    ASSERT_FALSE(text.empty()) << "no XKB data for " << c.layout;
    const FakeInputKeys keys = FakeInputKeys::fromKeymap(text);
    EXPECT_EQ(keys.v(), c.v);
    EXPECT_EQ(keys.keysOf(PasteKey::CtrlV), (std::vector<std::uint32_t>{KEY_LEFTCTRL, c.v}));
    EXPECT_EQ(keys.keysOf(PasteKey::CtrlShiftV),
              (std::vector<std::uint32_t>{KEY_LEFTCTRL, KEY_LEFTSHIFT, c.v}));
    EXPECT_EQ(keys.keysOf(PasteKey::ShiftInsert),
              (std::vector<std::uint32_t>{KEY_LEFTSHIFT, KEY_INSERT}));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FakeInputKeysTest,
    ::testing::Values(LayoutCase{"us", "us", "", KEY_V},
                      // `v` on another key
                      LayoutCase{"dvorak", "us", "dvorak", KEY_DOT},
                      LayoutCase{"french", "fr", "", KEY_V},
                      // A first layout without `v`: the Latin one after it.
                      LayoutCase{"russian_then_us", "ru,us", "", KEY_V},
                      LayoutCase{"russian_then_dvorak", "ru,us", ",dvorak", KEY_DOT}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(FakeInputKeys, WithoutAReadableMapTypesTheUsKeys) {
    for (const std::string& text :
         {std::string(), std::string("not a keymap"), std::string("xkb_keymap {", 12) + '\0'}) {
        const FakeInputKeys keys = FakeInputKeys::fromKeymap(text);
        EXPECT_EQ(keys.keysOf(PasteKey::CtrlShiftV),
                  (std::vector<std::uint32_t>{KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V}))
            << text;
    }
}

}  // namespace
}  // namespace stashbin
