#pragma once

#include "ClipItem.h"
#include "ClipTab.h"
#include "ClipboardStore.h"

#include <array>
#include <cstdint>
#include <vector>

namespace stashbin {

// The popup's three lists, read from the store and kept until the store's
// changeStamp() says the history may have changed (a write through any
// connection, this process's or another's). Opening the popup or pressing a key
// then costs one cheap stamp query instead of a table scan, which matters when
// entries are megabytes long.
//
// The cache belongs with the store: keep one per store for as long as popups
// are shown for it (the host that creates the popups owns it), so that a new
// popup starts from what the previous one read. Stamps of different stores
// are unrelated; never share a cache between stores.
//
// Threads: the store's thread (the main thread) only.
class HistoryCache {
public:
    // One read list. `generation` is unique to this read: two snapshots with
    // the same generation hold the same entries.
    struct Snapshot {
        std::vector<ClipItem> items;
        std::uint64_t generation = 0;
    };

    explicit HistoryCache(ClipboardStore& store) : store_(store) {}

    HistoryCache(const HistoryCache&) = delete;
    HistoryCache& operator=(const HistoryCache&) = delete;

    ClipboardStore& store() { return store_; }

    // The entries of `tab`, newest first, exactly as the store lists them:
    // recent(0, 20) for `all`, pinned() and images(). Re-read when the stamp
    // moved since this tab was last read. Throws StoreError when the stamp or
    // the list cannot be read; the tab's cached list is then dropped. The
    // reference stays valid until the next call.
    const Snapshot& items(ClipTab tab);

private:
    struct Entry {
        bool valid = false;
        std::uint64_t stamp = 0;
        Snapshot snapshot;
    };

    ClipboardStore& store_;
    std::array<Entry, kAllClipTabs.size()> entries_;
    std::uint64_t nextGeneration_ = 1;
};

}  // namespace stashbin
