#include "FakeInputKeys.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <linux/input-event-codes.h>

#include <memory>
#include <string>

namespace stashbin {
namespace {

// An XKB keycode is the evdev code plus 8.
constexpr xkb_keycode_t kEvdevOffset = 8;

struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapFree {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

// The evdev code of the key whose first level is `keysym`, in the first
// layout that has one; `fallback` when none has.
std::uint32_t codeOf(xkb_keymap* keymap, xkb_keysym_t keysym, std::uint32_t fallback) {
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(keymap);
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap);
             code <= xkb_keymap_max_keycode(keymap); ++code) {
            const xkb_keysym_t* symbols = nullptr;
            if (code >= kEvdevOffset &&
                xkb_keymap_key_get_syms_by_level(keymap, code, layout, 0, &symbols) == 1 &&
                symbols[0] == keysym) {
                return code - kEvdevOffset;
            }
        }
    }
    return fallback;
}

}  // namespace

FakeInputKeys::FakeInputKeys()
    : control_(KEY_LEFTCTRL), shift_(KEY_LEFTSHIFT), v_(KEY_V), insert_(KEY_INSERT) {}

FakeInputKeys FakeInputKeys::fromKeymap(std::string_view keymapText) {
    FakeInputKeys keys;
    while (!keymapText.empty() && keymapText.back() == '\0') {
        keymapText.remove_suffix(1);
    }
    const std::unique_ptr<xkb_context, ContextFree> context(
        xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context || keymapText.empty()) {
        return keys;
    }
    const std::string text(keymapText);
    const std::unique_ptr<xkb_keymap, KeymapFree> keymap(xkb_keymap_new_from_string(
        context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return keys;
    }
    keys.control_ = codeOf(keymap.get(), XKB_KEY_Control_L, keys.control_);
    keys.shift_ = codeOf(keymap.get(), XKB_KEY_Shift_L, keys.shift_);
    keys.v_ = codeOf(keymap.get(), XKB_KEY_v, keys.v_);
    keys.insert_ = codeOf(keymap.get(), XKB_KEY_Insert, keys.insert_);
    return keys;
}

std::vector<std::uint32_t> FakeInputKeys::keysOf(PasteKey key) const {
    switch (key) {
        case PasteKey::CtrlV:
            return {control_, v_};
        case PasteKey::CtrlShiftV:
            return {control_, shift_, v_};
        case PasteKey::ShiftInsert:
            return {shift_, insert_};
    }
    return {};
}

}  // namespace stashbin
