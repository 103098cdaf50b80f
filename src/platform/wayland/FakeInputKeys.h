#pragma once

#include "PasteKeystroke.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace stashbin {

// The evdev codes a paste keystroke is typed with through KWin's fake input.
// KWin reads a fake key through the seat's own keyboard map (the user's
// layout), so the codes come from that map: the key whose first level in the
// first layout is `v` (on a Dvorak layout that is not the key labelled V),
// Control_L, Shift_L and Insert. A symbol the map lacks in its first layout is
// looked for in the others, and without a map, or when no layout has it, the
// key of the US layout stands in.
//
// Threads: a value; any thread.
class FakeInputKeys {
public:
    // The US layout's keys.
    FakeInputKeys();

    // The keys of `keymapText`, an XKB keymap in the text format (as a
    // wl_keyboard keymap event hands it over, its NUL at the end or not).
    // The US keys when libxkbcommon cannot read it.
    static FakeInputKeys fromKeymap(std::string_view keymapText);

    // The keys of `key`, in the order they go down (the modifiers first, the
    // key last); they come up in the reverse order.
    std::vector<std::uint32_t> keysOf(PasteKey key) const;

    std::uint32_t control() const { return control_; }
    std::uint32_t shift() const { return shift_; }
    std::uint32_t v() const { return v_; }
    std::uint32_t insert() const { return insert_; }

private:
    std::uint32_t control_, shift_, v_, insert_;
};

}  // namespace stashbin
