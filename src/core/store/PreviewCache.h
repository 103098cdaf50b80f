#pragma once

#include "ClipItem.h"
#include "ClipTab.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace stashbin {

// The previews (content cut for lists) of the rows the lists last returned,
// by id, so that an unchanged list reads nothing at all. Only the latest
// result of each list is kept.
//
// A stored row never changes but for isPinned, which the store changes only
// through togglePin (which calls setPinned here), and ids are never reused,
// so a kept preview stays right until the row goes (erase) or another
// connection commits (clear).
//
// Threads: not thread-safe; owned by the store and used on its thread.
class PreviewCache {
public:
    // The kept preview of row `id`, or null.
    const ClipItem* find(std::int64_t id) const;
    void remember(std::int64_t id, const ClipItem& preview);
    // Records what `list` now shows and lets go of every preview that no list
    // shows any more.
    void listed(ClipTab list, std::vector<std::int64_t> ids);

    void setPinned(std::int64_t id, bool pinned);
    void erase(std::int64_t id);
    void clear();

private:
    std::unordered_map<std::int64_t, ClipItem> previews_;
    std::unordered_map<ClipTab, std::vector<std::int64_t>> listed_;
};

}  // namespace stashbin
