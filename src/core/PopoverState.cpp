/*
 * Keeps the popup's tab, search text and selected index, and derives the visible list from the
 * history service's latest snapshot. User actions change this state and end in commit(), which
 * emits the signals. Edits to the history are only requested here: their result arrives later
 * through the service's changed signal, which brings in a new snapshot.
 */
#include "PopoverState.h"

#include "HistoryService.h"

#include <algorithm>

namespace stashbin {

PopoverState::PopoverState(HistoryService& history, QObject* parent)
    : QObject(parent), service_(history), history_(history.snapshot()) {
    connect(&service_, &HistoryService::changed, this, &PopoverState::onHistoryChanged);
}

// The selection is kept as an index, not as an entry: if one new entry arrives on top, index 2 now
// means what was at index 1.
void PopoverState::onHistoryChanged() {
    history_ = service_.snapshot();
    commit(selectedIndex_);
}

// The filtered list is reused while tab, snapshot generation and search text are the same, so
// moving the selection does not filter again. A rebuild refills the same vector, so references to
// its elements do not outlive it.
const std::vector<ClipItem>& PopoverState::currentItems() {
    if (filteredTab_ == currentTab_ && filteredSource_ == history_->generation &&
        filteredSearch_ == searchText_) {
        return filtered_;
    }
    const std::vector<ClipItem>& source = history_->items(currentTab_);
    filtered_.clear();
    if (searchText_.isEmpty()) {
        filtered_ = source;
    } else {
        std::copy_if(source.begin(), source.end(), std::back_inserter(filtered_),
                     [this](const ClipItem& item) {
                         return item.content.contains(searchText_, Qt::CaseInsensitive);
                     });
    }
    filteredTab_ = currentTab_;
    filteredSource_ = history_->generation;
    filteredSearch_ = searchText_;
    ++itemsGeneration_;
    return filtered_;
}

QString PopoverState::emptyMessage() const {
    if (!history_->loaded) {
        return {};  // still being read after start: say nothing rather than "empty"
    }
    return searchText_.isEmpty() ? tabEmptyMessage(currentTab_) : QStringLiteral("No results");
}

void PopoverState::pressTab(ClipTab tab) {
    currentTab_ = tab;
    commit(0);
}

void PopoverState::editSearchText(const QString& text) {
    searchText_ = text;
    commit(0);
}

void PopoverState::clearSearch() {
    editSearchText(QString());
}

// The deletion is only queued, so the old entries stay listed until the service publishes again.
void PopoverState::clearHistory() {
    service_.clearAll();
    commit(0);
}

bool PopoverState::togglePin(const ClipItem& item) {
    return editEntry(item, [this](std::int64_t id) { service_.togglePin(id); });
}

bool PopoverState::deleteItem(const ClipItem& item) {
    return editEntry(item, [this](std::int64_t id) { service_.deleteItem(id); });
}

// True means that the edit was requested, not that the row existed. The id is read before
// commit(), whose listeners may rebuild the list that `item` refers into.
template <class Edit>
bool PopoverState::editEntry(const ClipItem& item, Edit&& edit) {
    if (!item.id) {
        return false;
    }
    edit(*item.id);
    commit(selectedIndex_);
    return true;
}

// Arrow keys count as handled even at the ends, where nothing moves and tabs do not wrap around.
// Return on an empty list is left unhandled.
KeyDecision PopoverState::handleKey(int key) {
    const std::vector<ClipItem>& items = currentItems();
    const auto count = static_cast<std::int64_t>(items.size());

    const auto tabPosition = [this] {
        return std::find(kAllClipTabs.begin(), kAllClipTabs.end(), currentTab_) -
               kAllClipTabs.begin();
    };

    switch (key) {
        case Qt::Key_Up:
            if (count > 0 && selectedIndex_ > 0) {
                commit(selectedIndex_ - 1);
            }
            return {true, std::nullopt};
        case Qt::Key_Down:
            if (count > 0 && selectedIndex_ < count - 1) {
                commit(selectedIndex_ + 1);
            }
            return {true, std::nullopt};
        case Qt::Key_Left: {
            const auto position = tabPosition();
            if (position > 0) {
                pressTab(kAllClipTabs[static_cast<std::size_t>(position - 1)]);
            }
            return {true, std::nullopt};
        }
        case Qt::Key_Right: {
            const auto position = tabPosition();
            if (position + 1 < static_cast<std::ptrdiff_t>(kAllClipTabs.size())) {
                pressTab(kAllClipTabs[static_cast<std::size_t>(position + 1)]);
            }
            return {true, std::nullopt};
        }
        case Qt::Key_Return: {
            if (count == 0) {
                return {false, std::nullopt};
            }
            // The list may have shrunk since the index was set: with index 4 and three entries
            // left, the last one, 2, is taken.
            const std::int64_t position = std::min(selectedIndex_, count - 1);
            return {true, items[static_cast<std::size_t>(position)]};
        }
        default:
            return {false, std::nullopt};
    }
}

// The index is stored before the signals, so listeners read the new value. changed is emitted even
// when the index is the same, since the tab, text or list may differ.
void PopoverState::commit(std::int64_t selection) {
    const bool moved = selection != selectedIndex_;
    selectedIndex_ = selection;
    emit changed();
    if (moved) {
        emit selectionMoved(selection);
    }
}

}  // namespace stashbin
