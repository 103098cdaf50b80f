#include "XkbKeymap.h"

namespace stashbin {
namespace {

// An XKB keycode is the evdev code plus 8.
constexpr xkb_keycode_t kEvdevOffset = 8;

}  // namespace

std::optional<std::uint32_t> evdevCodeOf(xkb_keymap* keymap, xkb_keysym_t keysym) {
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
    return std::nullopt;
}

}  // namespace stashbin
