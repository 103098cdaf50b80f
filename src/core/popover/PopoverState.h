#pragma once

#include "ClipItem.h"
#include "ClipTab.h"
#include "HistorySnapshot.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace stashbin {

class HistoryService;

// One key press as the popup reads it (see PopoverState::handleKey).
struct KeyPress {
    KeyPress(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = {},
             quint32 scanCode = 0)
        : key(key), modifiers(modifiers), text(std::move(text)), scanCode(scanCode) {}

    int key = 0;  // a Qt::Key
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // What the key types (QKeyEvent::text()); empty for a key that types
    // nothing.
    QString text;
    // The X keycode (QKeyEvent::nativeScanCode()), 0 when unknown. It tells
    // the top row's digits by their place when Shift turns them into signs.
    quint32 scanCode = 0;
};

// Where the popup's keys arrive: its own key handler (as it opens), or the
// search field once a click put the focus there.
enum class KeyFocus { keyHandler, searchField };

// What the popup does with one key press (see PopoverState::handleKey).
struct KeyDecision {
    // True when the key was used (by the list, or by the search field, see
    // toSearchField); false when it goes on to the widget's parents (the
    // window may close on Escape, for example).
    bool consumed = false;
    // The key is the search field's: it types or deletes text there (and,
    // while the field has the focus, moves its text cursor). The caller
    // hands it to the field, which edits as a line edit does and reports its
    // new text (editSearchText()).
    bool toSearchField = false;
    // Set by Return and Alt+digit: the entry to copy back; the caller then
    // dismisses the popup.
    std::optional<ClipItem> chosen;
    // With `chosen`: Shift was held, the entry is to be pasted too.
    bool paste = false;
};

// The state of one opening of the history popup and every change it goes
// through; the widgets only show it and forward clicks and keys to it.
//
// Starting values: empty search, selection 0, tab `all`. Each transition below writes the fields
// the popup's behaviour names and then emits changed(); when the selection took a different value
// it also emits selectionMoved() afterwards (a reset to the same index does not).
//
// The history comes from the service's latest snapshot, so every read here is
// a read of memory. A new snapshot (a copy, an edit, a commit by another
// process) counts as a transition that keeps the selection: changed() is
// emitted. The edits are handed to the service and show once it has made
// them, with the next snapshot; a failed edit changes nothing in the history.
//
// Threads: main thread only.
class PopoverState : public QObject {
    Q_OBJECT

public:
    // `history` must outlive the state.
    explicit PopoverState(HistoryService& history, QObject* parent = nullptr);
    // Withdraws a search of the history still being answered.
    ~PopoverState() override;

    const QString& searchText() const { return searchText_; }
    // Never negative; may lie past the end of the list after a delete.
    std::int64_t selectedIndex() const { return selectedIndex_; }
    ClipTab currentTab() const { return currentTab_; }

    // The current tab's entries, newest first, keeping only those whose
    // content matches the search text (matchesSearch: contains it under Qt's
    // case folding; an empty search keeps all; spaces are not trimmed).
    // Entries are previews (see HistorySnapshot), so a search looks at the
    // first ClipboardStore::kPreviewLength code units of a longer entry.
    //
    // While the search text is not empty, the All tab's matches are followed
    // by the older matches: those of the whole history's texts and links
    // beyond the listed rows (HistoryService::searchOlder, newest first, at
    // most 200, none that is listed above them). They are asked for at every
    // change of the search text, of the tab to All and of the history, and
    // arrive later, as a transition that keeps the selection (changed()); an
    // answer for an earlier search text is never shown, and a new search text
    // drops the older matches at once. Pinned and Images tabs have none.
    //
    // The reference stays valid until the next call.
    const std::vector<ClipItem>& currentItems();
    // The position in currentItems() of the first older match, or nothing
    // when there is none.
    std::optional<std::size_t> olderStart();
    // Whether the older matches of the present search are still being looked
    // for (currentItems() changes again when they arrive).
    bool isSearchingHistory() const { return olderRequest_.has_value(); }
    // Whether the history could not be read: the list is then empty and the
    // popup says so.
    bool isUnavailable() const { return !history_->available; }
    // Changes whenever currentItems() returned a different list object; equal
    // values mean equal lists.
    std::uint64_t itemsGeneration() const { return itemsGeneration_; }

    // What the list shows when currentItems() is empty (nothing until the
    // history has been read once).
    QString emptyMessage() const;

    // A tab button: that tab, selection 0; the search text stays.
    void pressTab(ClipTab tab);
    // The search field's text changed: the new text, selection 0.
    void editSearchText(const QString& text);
    // The clear-search button: empty search, selection 0.
    void clearSearch();
    // The clear-history button: asks for clearAll() (pinned entries stay),
    // selection 0.
    void clearHistory();
    // A text row's star or menu: asks for togglePin / deleteItem; the
    // selection stays. An entry without an id changes
    // nothing at all; returns whether the edit was asked for.
    bool togglePin(const ClipItem& item);
    bool deleteItem(const ClipItem& item);

    // One key press arriving at `focus`. Reads currentItems() first,
    // whatever the key. In order:
    //
    // - Alt+1 ... Alt+9 (Shift too: paste; a digit is also known by its
    //   top-row place, KeyPress::scanCode) choose that listed row, the first
    //   nine of currentItems(); a number past the end chooses nothing. Alt+P
    //   asks for togglePin(), Alt+Delete for deleteItem(), of the highlighted
    //   row (selectedIndex(), nothing when it lies past the end), as its star
    //   and its menu do; the images tab's rows have neither, so there they do
    //   nothing. All of them are consumed even when nothing happens.
    // - Up/Down move the selection within the list, whatever the modifiers,
    //   and are consumed even when nothing moves.
    // - Left/Right (any modifiers) switch to the neighbouring tab (no
    //   wrap-around) with selection 0, consumed even at the ends; while the
    //   search field has the focus they are its own (toSearchField).
    // - Return (any modifiers) on a non-empty list chooses the selected entry
    //   (the last one when the selection lies past the end), to paste when
    //   Shift is held; on an empty list it is passed on.
    // - Backspace (any modifiers) and a key that types printable text without
    //   Ctrl, Alt or Meta (Shift, AltGr and the keypad may be held; a space
    //   counts) are the search field's (toSearchField).
    // - Every other key is passed on: keypad Enter, Escape, Tab, Delete, Ctrl
    //   or Alt with a letter other than P...
    //
    // The key's own action (a move, a tab, a pin, a delete) is done here; a
    // choice and the search field's keys are the caller's to carry out.
    KeyDecision handleKey(const KeyPress& press, KeyFocus focus = KeyFocus::keyHandler);

signals:
    // Some field was written: rebuild from currentItems() and the fields.
    void changed();
    // selectedIndex() took a different value (emitted after changed()).
    void selectionMoved(std::int64_t index);

private:
    // Ends every transition: sets the selection, then emits changed() and,
    // when the selection took a different value, selectionMoved().
    void commit(std::int64_t selection);
    // A text row's edit of a stored entry: asks for `edit` with the entry's
    // id and keeps the selection. Nothing at
    // all happens for an entry without an id.
    template <class Edit>
    bool editEntry(const ClipItem& item, Edit&& edit);
    void onHistoryChanged();
    // Asks for the older matches of the current search, or drops them when
    // there is none to ask for.
    void searchOlder();
    void receiveOlder(std::vector<ClipItem> older);

    HistoryService& service_;
    std::shared_ptr<const HistorySnapshot> history_;
    QString searchText_;
    std::int64_t selectedIndex_ = 0;
    ClipTab currentTab_ = ClipTab::all;

    // The older matches of the current search text (All tab only), and the
    // request still being answered, if any.
    std::vector<ClipItem> older_;
    std::uint64_t olderGeneration_ = 0;
    std::optional<std::uint64_t> olderRequest_;

    // currentItems() memo: valid while the tab, the snapshot, the search
    // text and the older matches are the same.
    std::vector<ClipItem> filtered_;
    std::size_t filteredListed_ = 0;  // how many of filtered_ are listed rows
    std::optional<ClipTab> filteredTab_;
    std::uint64_t filteredSource_ = 0;
    QString filteredSearch_;
    std::uint64_t filteredOlder_ = 0;
    std::uint64_t itemsGeneration_ = 0;
};

}  // namespace stashbin
