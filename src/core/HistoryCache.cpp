#include "HistoryCache.h"

namespace stashbin {

namespace {

constexpr std::int64_t kAllTabLimit = 20;

}  // namespace

const HistoryCache::Snapshot& HistoryCache::items(ClipTab tab) {
    Entry& entry = entries_[static_cast<std::size_t>(rawValue(tab))];
    try {
        // The stamp is taken before the read: a write that slips in between
        // moves the stamp again, so the next call reads once more.
        const std::uint64_t stamp = store_.changeStamp();
        if (entry.valid && entry.stamp == stamp) {
            return entry.snapshot;
        }
        entry.valid = false;
        switch (tab) {
            case ClipTab::all:
                entry.snapshot.items = store_.recent(0, kAllTabLimit);
                break;
            case ClipTab::pinned:
                entry.snapshot.items = store_.pinned();
                break;
            case ClipTab::images:
                entry.snapshot.items = store_.images();
                break;
        }
        entry.snapshot.generation = nextGeneration_++;
        entry.stamp = stamp;
        entry.valid = true;
        return entry.snapshot;
    } catch (...) {
        entry.valid = false;
        entry.snapshot = {};
        throw;
    }
}

}  // namespace stashbin
