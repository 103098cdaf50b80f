#include "PopoverState.h"

#include "HistoryService.h"
#include "SearchMatch.h"

#include <QPointer>

#include <algorithm>

namespace stashbin {

namespace {

// The digit of a number key, 1 to 9, else 0. With Shift the top-row key gives
// a sign ("!", "@" or others by layout), so the key is also taken by its
// place: X keycodes 10 to 18 are the top row's 1 to 9 in the X server's
// keymaps (evdev and the older ones alike).
int digitOf(const KeyPress& press) {
    if (press.key >= Qt::Key_1 && press.key <= Qt::Key_9) {
        return press.key - Qt::Key_0;
    }
    constexpr quint32 kTopRowOne = 10;
    constexpr quint32 kTopRowNine = 18;
    if (press.scanCode >= kTopRowOne && press.scanCode <= kTopRowNine) {
        return static_cast<int>(press.scanCode - kTopRowOne) + 1;
    }
    return 0;
}

// Whether the key types text into a line edit: printable characters only
// (a space is one; control characters such as Tab's, Return's, Escape's and
// Delete's are not), and no Ctrl, Alt or Meta, which make it a shortcut.
bool typesText(const KeyPress& press) {
    constexpr Qt::KeyboardModifiers kShortcut =
        Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (press.text.isEmpty() || (press.modifiers & kShortcut) != Qt::NoModifier) {
        return false;
    }
    const QList<uint> characters = press.text.toUcs4();
    return std::all_of(characters.begin(), characters.end(),
                       [](uint character) { return QChar::isPrint(char32_t{character}); });
}

// A key the popup used, for the list or for nothing.
KeyDecision used() {
    KeyDecision decision;
    decision.consumed = true;
    return decision;
}

KeyDecision forSearchField() {
    KeyDecision decision = used();
    decision.toSearchField = true;
    return decision;
}

KeyDecision choice(const ClipItem& item, bool paste) {
    KeyDecision decision = used();
    decision.chosen = item;
    decision.paste = paste;
    return decision;
}

}  // namespace

PopoverState::PopoverState(HistoryService& history, QObject* parent)
    : QObject(parent), service_(history), history_(history.snapshot()) {
    connect(&service_, &HistoryService::changed, this, &PopoverState::onHistoryChanged);
}

PopoverState::~PopoverState() {
    if (olderRequest_) {
        service_.cancelSearch(*olderRequest_);
    }
}

void PopoverState::onHistoryChanged() {
    history_ = service_.snapshot();
    // The older matches may have changed too (a delete, a pin, a new copy
    // moving a row out of the list): asked for again, the present ones shown
    // until the answer comes.
    if (!searchText_.isEmpty() || !older_.empty()) {
        searchOlder();
    }
    commit(selectedIndex_);
}

void PopoverState::searchOlder() {
    if (olderRequest_) {
        service_.cancelSearch(*olderRequest_);
        olderRequest_.reset();
    }
    if (searchText_.isEmpty() || currentTab_ != ClipTab::all || !history_->available) {
        if (!older_.empty()) {
            older_.clear();
            ++olderGeneration_;
        }
        return;
    }
    olderRequest_ =
        service_.searchOlder(searchText_, [self = QPointer(this)](std::vector<ClipItem> older) {
            if (self) {
                self->receiveOlder(std::move(older));
            }
        });
}

void PopoverState::receiveOlder(std::vector<ClipItem> older) {
    // The service answers only the latest request, which was made for the
    // present search text and tab (any change of either asks again).
    olderRequest_.reset();
    older_ = std::move(older);
    ++olderGeneration_;
    commit(selectedIndex_);
}

const std::vector<ClipItem>& PopoverState::currentItems() {
    if (filteredTab_ == currentTab_ && filteredSource_ == history_->generation &&
        filteredSearch_ == searchText_ && filteredOlder_ == olderGeneration_) {
        return filtered_;
    }
    const std::vector<ClipItem>& source = history_->items(currentTab_);
    filtered_.clear();
    if (searchText_.isEmpty()) {
        filtered_ = source;
    } else {
        std::copy_if(source.begin(), source.end(), std::back_inserter(filtered_),
                     [this](const ClipItem& item) {
                         return matchesSearch(item.content, item.contentType, searchText_);
                     });
    }
    filteredListed_ = filtered_.size();
    if (currentTab_ == ClipTab::all && !searchText_.isEmpty()) {
        // An answer computed before the latest snapshot may name a row that
        // is listed now: it is shown once, among the listed rows.
        std::copy_if(older_.begin(), older_.end(), std::back_inserter(filtered_),
                     [&source](const ClipItem& item) {
                         return std::none_of(
                             source.begin(), source.end(),
                             [&item](const ClipItem& listed) { return listed.id == item.id; });
                     });
    }
    filteredTab_ = currentTab_;
    filteredSource_ = history_->generation;
    filteredSearch_ = searchText_;
    filteredOlder_ = olderGeneration_;
    ++itemsGeneration_;
    return filtered_;
}

std::optional<std::size_t> PopoverState::olderStart() {
    const std::vector<ClipItem>& items = currentItems();
    if (filteredListed_ >= items.size()) {
        return std::nullopt;
    }
    return filteredListed_;
}

QString PopoverState::emptyMessage() const {
    if (!history_->loaded || olderRequest_) {
        // Still being read (after start, or the older matches of a search):
        // say nothing rather than "empty".
        return {};
    }
    return searchText_.isEmpty() ? tabEmptyMessage(currentTab_) : QStringLiteral("No results");
}

void PopoverState::pressTab(ClipTab tab) {
    currentTab_ = tab;
    searchOlder();
    commit(0);
}

void PopoverState::editSearchText(const QString& text) {
    if (text != searchText_ && !older_.empty()) {
        older_.clear();  // they were found for another text
        ++olderGeneration_;
    }
    searchText_ = text;
    searchOlder();
    commit(0);
}

void PopoverState::clearSearch() {
    editSearchText(QString());
}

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

template <class Edit>
bool PopoverState::editEntry(const ClipItem& item, Edit&& edit) {
    if (!item.id) {
        return false;
    }
    edit(*item.id);
    commit(selectedIndex_);
    return true;
}

KeyDecision PopoverState::handleKey(const KeyPress& press, KeyFocus focus) {
    const std::vector<ClipItem>& items = currentItems();
    const auto count = static_cast<std::int64_t>(items.size());
    const bool shift = press.modifiers.testFlag(Qt::ShiftModifier);

    if (press.modifiers.testFlag(Qt::AltModifier)) {
        if (const int digit = digitOf(press); digit != 0) {
            if (digit <= count) {
                return choice(items[static_cast<std::size_t>(digit - 1)], shift);
            }
            return used();
        }
        if (press.key == Qt::Key_P || press.key == Qt::Key_Delete) {
            // Copied: the edit may replace the list under it.
            const std::optional<ClipItem> highlighted =
                currentTab_ != ClipTab::images && selectedIndex_ < count
                    ? std::optional(items[static_cast<std::size_t>(selectedIndex_)])
                    : std::nullopt;
            if (highlighted && press.key == Qt::Key_P) {
                togglePin(*highlighted);
            } else if (highlighted) {
                deleteItem(*highlighted);
            }
            return used();
        }
    }

    const auto tabPosition = [this] {
        return std::find(kAllClipTabs.begin(), kAllClipTabs.end(), currentTab_) -
               kAllClipTabs.begin();
    };

    switch (press.key) {
        case Qt::Key_Up:
            if (count > 0 && selectedIndex_ > 0) {
                commit(selectedIndex_ - 1);
            }
            return used();
        case Qt::Key_Down:
            if (count > 0 && selectedIndex_ < count - 1) {
                commit(selectedIndex_ + 1);
            }
            return used();
        case Qt::Key_Left: {
            if (focus == KeyFocus::searchField) {
                return forSearchField();
            }
            const auto position = tabPosition();
            if (position > 0) {
                pressTab(kAllClipTabs[static_cast<std::size_t>(position - 1)]);
            }
            return used();
        }
        case Qt::Key_Right: {
            if (focus == KeyFocus::searchField) {
                return forSearchField();
            }
            const auto position = tabPosition();
            if (position + 1 < static_cast<std::ptrdiff_t>(kAllClipTabs.size())) {
                pressTab(kAllClipTabs[static_cast<std::size_t>(position + 1)]);
            }
            return used();
        }
        case Qt::Key_Return: {
            if (count == 0) {
                return {};
            }
            const std::int64_t position = std::min(selectedIndex_, count - 1);
            return choice(items[static_cast<std::size_t>(position)], shift);
        }
        case Qt::Key_Backspace:
            return forSearchField();
        default:
            if (typesText(press)) {
                return forSearchField();
            }
            return {};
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
