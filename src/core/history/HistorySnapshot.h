#pragma once

#include "ClipItem.h"
#include "ClipTab.h"

#include <cstdint>
#include <vector>

namespace stashbin {

// The history as the popup shows it, read by the store's thread and handed to
// the GUI as an immutable value: the GUI reads memory only, never the file.
//
// Entries are previews: `content` is cut to ClipboardStore::kPreviewLength
// code units (see isWhole()). `generation` grows with every new snapshot of a
// service, so equal generations mean equal contents.
struct HistorySnapshot {
    std::vector<ClipItem> all;     // the 20 newest texts and links
    std::vector<ClipItem> pinned;  // every pinned entry
    std::vector<ClipItem> images;  // the 50 newest images
    // False until the history has been read once after start.
    bool loaded = false;
    // False when the last read failed (locked, damaged): the lists are empty.
    bool available = true;
    std::uint64_t generation = 0;

    const std::vector<ClipItem>& items(ClipTab tab) const {
        switch (tab) {
            case ClipTab::pinned:
                return pinned;
            case ClipTab::images:
                return images;
            case ClipTab::all:
                break;
        }
        return all;
    }

    // Whether a listed entry's content is all there is, or was cut.
    static bool isWhole(const ClipItem& item);
};

}  // namespace stashbin
