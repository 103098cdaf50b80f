// The keyboard map the Wayland paster types with: compiled again from the
// text it hands the compositor, each paste keystroke's keycodes must be the
// keys that produce its symbols, and the modifier mask that holds while each
// key is down must be the Control and Shift of that map.

#include "PasteKeymap.h"

#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <unistd.h>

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
struct StateFree {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

// An XKB keycode is the evdev code plus 8.
constexpr xkb_keycode_t kEvdevOffset = 8;

// One key of a keystroke: the symbol of its first level, and the modifiers
// (by name) in force once it is down.
struct Step {
    xkb_keysym_t symbol;
    std::vector<const char*> modifiers;
};

struct KeystrokeCase {
    PasteKey key;
    std::vector<Step> steps;  // in the order they go down
    xkb_keysym_t produced;    // what the last key types with the others held
};

void PrintTo(const KeystrokeCase& c, std::ostream* out) {
    *out << pasteKeyName(c.key).toStdString();
}

class PasteKeymapTest : public ::testing::TestWithParam<KeystrokeCase> {
protected:
    void SetUp() override {
        QString error;
        paste_ = PasteKeymap::create(&error);
        ASSERT_NE(paste_, nullptr) << error.toStdString();
        // The text as the compositor reads it: the whole file, ended by a NUL.
        std::string text(paste_->size(), '\0');
        ASSERT_EQ(pread(paste_->fd(), text.data(), text.size(), 0),
                  static_cast<ssize_t>(text.size()));
        ASSERT_EQ(text.back(), '\0');
        context_.reset(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        ASSERT_TRUE(context_);
        keymap_.reset(xkb_keymap_new_from_string(
            context_.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
        ASSERT_TRUE(keymap_) << "the keyboard map does not compile";
    }

    // The mask of the named modifiers, as this map numbers them.
    std::uint32_t maskOf(const std::vector<const char*>& names) const {
        std::uint32_t mask = 0;
        for (const char* name : names) {
            const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_.get(), name);
            EXPECT_NE(index, XKB_MOD_INVALID) << name;
            mask |= 1u << index;
        }
        return mask;
    }

    std::unique_ptr<PasteKeymap> paste_;
    std::unique_ptr<xkb_context, ContextFree> context_;
    std::unique_ptr<xkb_keymap, KeymapFree> keymap_;
};

TEST_P(PasteKeymapTest, KeysProduceTheKeystrokeWithTheMapsModifiers) {
    const KeystrokeCase& c = GetParam();
    const std::vector<PasteKeymap::Key> keys = paste_->keysOf(c.key);
    ASSERT_EQ(keys.size(), c.steps.size());
    const std::unique_ptr<xkb_state, StateFree> state(xkb_state_new(keymap_.get()));
    ASSERT_TRUE(state);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i);
        const xkb_keycode_t code = keys[i].code + kEvdevOffset;
        const xkb_keysym_t* symbols = nullptr;
        ASSERT_EQ(xkb_keymap_key_get_syms_by_level(keymap_.get(), code, 0, 0, &symbols), 1);
        EXPECT_EQ(symbols[0], c.steps[i].symbol);
        xkb_state_update_key(state.get(), code, XKB_KEY_DOWN);
        // What the paster says holds is what the map makes of the keys down,
        // and exactly the modifiers named.
        EXPECT_EQ(keys[i].modifiers,
                  xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED));
        EXPECT_EQ(keys[i].modifiers, maskOf(c.steps[i].modifiers));
    }
    EXPECT_EQ(xkb_state_key_get_one_sym(state.get(), keys.back().code + kEvdevOffset), c.produced);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPasteKey, PasteKeymapTest,
    ::testing::Values(KeystrokeCase{PasteKey::CtrlV,
                                    {{XKB_KEY_Control_L, {XKB_MOD_NAME_CTRL}},
                                     {XKB_KEY_v, {XKB_MOD_NAME_CTRL}}},
                                    XKB_KEY_v},
                      KeystrokeCase{PasteKey::CtrlShiftV,
                                    {{XKB_KEY_Control_L, {XKB_MOD_NAME_CTRL}},
                                     {XKB_KEY_Shift_L, {XKB_MOD_NAME_CTRL, XKB_MOD_NAME_SHIFT}},
                                     {XKB_KEY_v, {XKB_MOD_NAME_CTRL, XKB_MOD_NAME_SHIFT}}},
                                    XKB_KEY_V},
                      KeystrokeCase{PasteKey::ShiftInsert,
                                    {{XKB_KEY_Shift_L, {XKB_MOD_NAME_SHIFT}},
                                     {XKB_KEY_Insert, {XKB_MOD_NAME_SHIFT}}},
                                    XKB_KEY_Insert}));

// The compositor maps the file: it must not be able to shrink or change.
TEST(PasteKeymapFile, IsSealed) {
    QString error;
    const std::unique_ptr<PasteKeymap> paste = PasteKeymap::create(&error);
    ASSERT_NE(paste, nullptr) << error.toStdString();
    const int seals = fcntl(paste->fd(), F_GET_SEALS);
    ASSERT_GE(seals, 0);
    EXPECT_EQ(seals & (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE),
              F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
}

}  // namespace
}  // namespace stashbin
