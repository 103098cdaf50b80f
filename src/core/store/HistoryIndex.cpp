/*
 * Keeps the rows twice: byId_ holds their data, order_ holds date and id from oldest to newest.
 * Each change updates both together with the count of unpinned rows, since the lists walk order_
 * and look up every id in byId_. Newest-first lists share one backward walk with a filter, while
 * the trim walks forward from the oldest row and uses the count to know when to stop.
 */
#include "HistoryIndex.h"

namespace stashbin {

bool operator<(const SortKey& a, const SortKey& b) {
    if (a.kind != b.kind) {
        return a.kind < b.kind;
    }
    switch (a.kind) {
        case SortKey::Kind::Null:
            return false;
        case SortKey::Kind::Number:
            return a.number < b.number;
        case SortKey::Kind::Text:
        case SortKey::Kind::Blob:
            return a.bytes < b.bytes;
    }
    return false;
}

void HistoryIndex::clear() {
    order_.clear();
    byId_.clear();
    unpinned_ = 0;
}

void HistoryIndex::insert(Row row) {
    // Removing the old row first matters twice: emplace() would keep it, and its position under
    // the old date would stay in order_ as a second entry for the same id.
    erase(row.id);
    order_.insert(Position{row.createdAt, row.id});
    if (!row.isPinned) {
        ++unpinned_;
    }
    // Copied out because the row is moved from in the same call that needs the id as key.
    const std::int64_t id = row.id;
    byId_.emplace(id, std::move(row));
}

bool HistoryIndex::erase(std::int64_t id) {
    const auto found = byId_.find(id);
    if (found == byId_.end()) {
        return false;
    }
    // The position is found by date and id, so it must be removed while the stored row still holds
    // the date it was inserted with.
    order_.erase(Position{found->second.createdAt, id});
    if (!found->second.isPinned) {
        --unpinned_;
    }
    byId_.erase(found);
    return true;
}

void HistoryIndex::setPinned(std::int64_t id, bool pinned) {
    const auto found = byId_.find(id);
    if (found == byId_.end() || found->second.isPinned == pinned) {
        return;
    }
    found->second.isPinned = pinned;
    unpinned_ += pinned ? -1 : 1;
}

void HistoryIndex::eraseUnpinned() {
    for (auto it = byId_.begin(); it != byId_.end();) {
        if (!it->second.isPinned) {
            order_.erase(Position{it->second.createdAt, it->first});
            it = byId_.erase(it);
        } else {
            ++it;
        }
    }
    unpinned_ = 0;
}

const HistoryIndex::Row* HistoryIndex::find(std::int64_t id) const {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &found->second;
}

const HistoryIndex::Row* HistoryIndex::newest() const {
    return order_.empty() ? nullptr : find(order_.rbegin()->id);
}

template <class Keep>
std::vector<std::int64_t> HistoryIndex::newestWhere(std::int64_t offset, std::int64_t limit,
                                                    Keep&& keep) const {
    std::vector<std::int64_t> ids;
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
        // A negative limit means no limit, as pinned() uses it.
        if (limit >= 0 && static_cast<std::int64_t>(ids.size()) >= limit) {
            break;
        }
        if (!keep(byId_.at(it->id))) {
            continue;
        }
        // Only rows that pass the filter use up the offset: with offset 2 and limit 3, the third
        // to fifth matching rows are returned, however many others lie between them.
        if (offset > 0) {
            --offset;
            continue;
        }
        ids.push_back(it->id);
    }
    return ids;
}

std::vector<std::int64_t> HistoryIndex::recent(std::int64_t offset, std::int64_t limit) const {
    if (limit <= 0) {
        return {};
    }
    return newestWhere(std::max<std::int64_t>(offset, 0), limit,
                       [](const Row& row) { return !row.isImage; });
}

std::vector<std::int64_t> HistoryIndex::pinned() const {
    return newestWhere(0, -1, [](const Row& row) { return row.isPinned; });
}

std::vector<std::int64_t> HistoryIndex::images(std::int64_t limit) const {
    if (limit <= 0) {
        return {};
    }
    return newestWhere(0, limit, [](const Row& row) { return row.isImage; });
}

std::vector<std::int64_t> HistoryIndex::unpinnedBeyond(std::int64_t keep) const {
    std::vector<std::int64_t> ids;
    // With 5 unpinned rows and keep 3 the excess is 2, so the two oldest unpinned rows are
    // returned. Zero or less returns nothing, and pinned rows passed on the way do not count.
    std::int64_t excess = unpinned_ - keep;
    for (auto it = order_.begin(); it != order_.end() && excess > 0; ++it) {
        if (!byId_.at(it->id).isPinned) {
            ids.push_back(it->id);
            --excess;
        }
    }
    return ids;
}

std::vector<QString> HistoryIndex::imagePaths() const {
    std::vector<QString> paths;
    for (const auto& [id, row] : byId_) {
        if (row.imagePath) {
            paths.push_back(*row.imagePath);
        }
    }
    return paths;
}

}  // namespace stashbin
