/*
 * Keeps list rows by id and drops them once the recorded lists have outgrown them. A pointer from
 * find ends with its entry, which listed, erase and clear may remove.
 */
#include "PreviewCache.h"

#include <utility>

namespace stashbin {

const ClipItem* PreviewCache::find(std::int64_t id) const {
    const auto found = previews_.find(id);
    return found == previews_.end() ? nullptr : &found->second;
}

void PreviewCache::remember(std::int64_t id, const ClipItem& preview) {
    previews_.insert_or_assign(id, preview);
}

void PreviewCache::listed(ClipTab list, std::vector<std::int64_t> ids) {
    listed_[list] = std::move(ids);
    std::size_t listedCount = 0;
    for (const auto& [each, shown] : listed_) {
        listedCount += shown.size();
    }
    // An id shown in two lists counts twice, so this total is an upper limit: with two lists of 50
    // ids, pruning starts at 101 previews.
    if (previews_.size() <= listedCount) {
        return;
    }
    std::unordered_map<std::int64_t, ClipItem> kept;
    for (const auto& [each, shown] : listed_) {
        for (const std::int64_t id : shown) {
            if (const auto cached = previews_.find(id); cached != previews_.end()) {
                kept.insert(*cached);
            }
        }
    }
    previews_ = std::move(kept);
}

void PreviewCache::setPinned(std::int64_t id, bool pinned) {
    if (const auto cached = previews_.find(id); cached != previews_.end()) {
        cached->second.isPinned = pinned;
    }
}

void PreviewCache::erase(std::int64_t id) {
    previews_.erase(id);
}

void PreviewCache::clear() {
    previews_.clear();
    listed_.clear();
}

}  // namespace stashbin
