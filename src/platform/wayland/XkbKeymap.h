#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace stashbin {

// libxkbcommon's reference-counted objects, owned; and where a keyboard map
// puts a key, as the pasters type it.
//
// Threads: an object is used by one thread at a time.
struct XkbUnref {
    void operator()(xkb_context* context) const noexcept { xkb_context_unref(context); }
    void operator()(xkb_keymap* keymap) const noexcept { xkb_keymap_unref(keymap); }
};
using XkbContextPtr = std::unique_ptr<xkb_context, XkbUnref>;
using XkbKeymapPtr = std::unique_ptr<xkb_keymap, XkbUnref>;

// The evdev code (what Wayland's key events carry: the XKB keycode less 8)
// of the key whose first level is `keysym`, in the first layout of `keymap`
// that has one; none when no layout has.
std::optional<std::uint32_t> evdevCodeOf(xkb_keymap* keymap, xkb_keysym_t keysym);

}  // namespace stashbin
