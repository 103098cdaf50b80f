#include "FakeInputKeys.h"

#include "XkbKeymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <linux/input-event-codes.h>

#include <string>

namespace stashbin {

FakeInputKeys::FakeInputKeys()
    : control_(KEY_LEFTCTRL), shift_(KEY_LEFTSHIFT), v_(KEY_V), insert_(KEY_INSERT) {}

FakeInputKeys FakeInputKeys::fromKeymap(std::string_view keymapText) {
    FakeInputKeys keys;
    while (!keymapText.empty() && keymapText.back() == '\0') {
        keymapText.remove_suffix(1);
    }
    const XkbContextPtr context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (!context || keymapText.empty()) {
        return keys;
    }
    const std::string text(keymapText);
    const XkbKeymapPtr keymap(xkb_keymap_new_from_string(
        context.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) {
        return keys;
    }
    // A key the map lacks keeps its US code.
    keys.control_ = evdevCodeOf(keymap.get(), XKB_KEY_Control_L).value_or(keys.control_);
    keys.shift_ = evdevCodeOf(keymap.get(), XKB_KEY_Shift_L).value_or(keys.shift_);
    keys.v_ = evdevCodeOf(keymap.get(), XKB_KEY_v).value_or(keys.v_);
    keys.insert_ = evdevCodeOf(keymap.get(), XKB_KEY_Insert).value_or(keys.insert_);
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
