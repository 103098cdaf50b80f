#include "PopoverState.h"

#include "StoreError.h"

#include <algorithm>

namespace stashbin {

PopoverState::PopoverState(HistoryCache& history, QObject* parent)
    : QObject(parent), history_(history), refreshID_(QUuid::createUuid()) {}

const std::vector<ClipItem>& PopoverState::currentItems() {
    const HistoryCache::Snapshot& source = history_.items(currentTab_);
    if (filteredTab_ == currentTab_ && filteredSource_ == source.generation &&
        filteredSearch_ == searchText_) {
        return filtered_;
    }
    filtered_.clear();
    if (searchText_.isEmpty()) {
        filtered_ = source.items;
    } else {
        std::copy_if(source.items.begin(), source.items.end(), std::back_inserter(filtered_),
                     [this](const ClipItem& item) {
                         return item.content.contains(searchText_, Qt::CaseInsensitive);
                     });
    }
    filteredTab_ = currentTab_;
    filteredSource_ = source.generation;
    filteredSearch_ = searchText_;
    ++itemsGeneration_;
    return filtered_;
}

QString PopoverState::emptyMessage() const {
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

bool PopoverState::clearHistory() {
    bool ok = true;
    try {
        history_.store().clearAll();
    } catch (const StoreError&) {
        ok = false;
    }
    refreshID_ = QUuid::createUuid();
    commit(0);
    return ok;
}

bool PopoverState::togglePin(const ClipItem& item) {
    if (!item.id) {
        return false;
    }
    bool ok = true;
    try {
        history_.store().togglePin(*item.id);
    } catch (const StoreError&) {
        ok = false;
    }
    refreshID_ = QUuid::createUuid();
    commit(selectedIndex_);
    return ok;
}

bool PopoverState::deleteItem(const ClipItem& item) {
    if (!item.id) {
        return false;
    }
    bool ok = true;
    try {
        history_.store().deleteItem(*item.id);
    } catch (const StoreError&) {
        ok = false;
    }
    refreshID_ = QUuid::createUuid();
    commit(selectedIndex_);
    return ok;
}

KeyDecision PopoverState::handleKey(int key) {
    std::int64_t count = 0;
    const std::vector<ClipItem>* items = nullptr;
    try {
        items = &currentItems();
        count = static_cast<std::int64_t>(items->size());
    } catch (const StoreError&) {
        items = nullptr;
    }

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
            const std::int64_t position = std::min(selectedIndex_, count - 1);
            return {true, (*items)[static_cast<std::size_t>(position)]};
        }
        default:
            return {false, std::nullopt};
    }
}

void PopoverState::commit(std::int64_t selection) {
    const bool moved = selection != selectedIndex_;
    selectedIndex_ = selection;
    emit changed();
    if (moved) {
        emit selectionMoved(selection);
    }
}

}  // namespace stashbin
