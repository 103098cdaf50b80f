#include "PopoverState.h"

#include "StoreError.h"

#include <algorithm>

namespace stashbin {
namespace {

// Runs one store write; a failure is reported by the result, not thrown, so
// that the caller still renews the list and shows what the history holds.
template <class Write>
bool storeSucceeds(Write&& write) {
    try {
        write();
        return true;
    } catch (const StoreError&) {
        return false;
    }
}

}  // namespace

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
    const bool ok = storeSucceeds([this] { history_.store().clearAll(); });
    refreshID_ = QUuid::createUuid();
    commit(0);
    return ok;
}

bool PopoverState::togglePin(const ClipItem& item) {
    return editEntry(item, [this](std::int64_t id) { history_.store().togglePin(id); });
}

bool PopoverState::deleteItem(const ClipItem& item) {
    return editEntry(item, [this](std::int64_t id) { history_.store().deleteItem(id); });
}

template <class Edit>
bool PopoverState::editEntry(const ClipItem& item, Edit&& edit) {
    if (!item.id) {
        return false;
    }
    const bool ok = storeSucceeds([&] { edit(*item.id); });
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
