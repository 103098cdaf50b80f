#pragma once

#include "PasteKeystroke.h"
#include "UniqueFd.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace stashbin {

// The keyboard map a virtual keyboard types the paste keystrokes with: the
// US layout of the evdev rules, compiled by libxkbcommon, whatever layout the
// user has (a program reads the symbol of a key through the map of the
// keyboard that typed it, so Ctrl+V arrives as Ctrl+V even where the user's
// own layout has no `v`); and the keys and modifier masks each keystroke
// needs in it.
//
// Threads: immutable once made; any thread.
class PasteKeymap {
public:
    // One key of a keystroke: its evdev code (the keyboard map's keycode
    // minus 8), and the modifier mask that holds while it is down.
    struct Key {
        std::uint32_t code = 0;
        std::uint32_t modifiers = 0;
    };

    // Null, with `*error` set to one sentence, when libxkbcommon cannot
    // compile the map (no XKB data installed) or the map lacks a key.
    static std::unique_ptr<PasteKeymap> create(QString* error);

    // A sealed in-memory file holding the keyboard map as text, ended by a
    // NUL, and its size with the NUL: what a keymap request hands over.
    int fd() const { return fd_.get(); }
    std::uint32_t size() const { return size_; }

    // The keys of `key`, in the order they go down: the modifiers first, the
    // key last; each with the modifier mask once it is down. They come up in
    // the reverse order.
    std::vector<Key> keysOf(PasteKey key) const;

private:
    PasteKeymap() = default;

    UniqueFd fd_;
    std::uint32_t size_ = 0;
    std::uint32_t control_ = 0, shift_ = 0, v_ = 0, insert_ = 0;  // evdev codes
    std::uint32_t controlMask_ = 0, shiftMask_ = 0;
};

}  // namespace stashbin
