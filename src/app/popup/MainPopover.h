#pragma once

#include "ClipItem.h"
#include "Clock.h"
#include "CopyBackController.h"
#include "ImageFileReader.h"
#include "PopoverState.h"
#include "WindowPaster.h"

#include <QWidget>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QKeyEvent;
class QLabel;
class QListView;
class QPropertyAnimation;
class QStackedWidget;

namespace stashbin {

class ClipListModel;
class ClipRow;
class HistoryService;
class ImageRow;
class KeyCaptureView;
class Pasteboard;
class PasteRunner;
class SearchBar;
class TabBar;
class ThumbnailCache;

// The content of the history popup, kSize large: the tab bar ("All", "⭐ Pinned",
// "🖼️ Images"), the search bar, the list of the current tab's entries (text rows
// or image rows; only the rows in view are drawn) and the footer with the key
// hint and the clear-history button "🗑️" (no confirmation).
//
// Build a new one for every opening: it starts with an empty search,
// selection 0 and the tab `all` (see PopoverState, whose
// transitions it shows and drives). Choosing an entry (a row click, Return)
// hands it to a CopyBackController, which writes it to `pasteboard` and then
// calls `dismissAction`, always as the last thing it does; the action may
// hide the popup or deleteLater() it, but must not delete it synchronously.
// An image entry's file is read and checked on a worker first, and a text
// whose preview is cut is read whole on the history's thread: the popup stays
// open meanwhile, ignores further choices, and copies nothing when the data
// cannot be had in time or the clipboard changed meanwhile (it then stays
// open; see CopyBackController). A popup destroyed before then copies
// nothing.
//
// Thumbnails come from a ThumbnailCache: the host's, or one of the popup's
// own, which ends with it. Whenever the images tab's list
// is rebuilt its files are prefetched (and revalidated) in the background.
//
// Paste: Shift+Return and a Shift+click do what Return and a click do, then
// paste the entry into the window that was active when the popup opened (the
// `paster` looks it up when the popup is shown, on its own thread): the copy-
// back also sets the primary selection for a terminal that pastes it
// (xterm, urxvt), and once it is written the paster types the window's paste
// keystroke when that window has the focus again. Nothing is pasted, and one
// line on standard error says why, when there is no paster, no window was
// active or none the paster can type into (or it is not known yet), the
// entry is an image and the window a terminal, or the primary selection
// cannot be set for a terminal that pastes it; the entry is on the clipboard
// in every case.
//
// Number keys: Alt+1 ... Alt+9 choose the first nine listed rows as Return
// would, Alt+Shift+1 ... 9 as Shift+Return would (the top-row key is taken
// by its place when Shift turns the digit into a sign). While Alt is held,
// those rows show their numbers; letting Alt go, the popup hiding or losing
// the keyboard hides them. Alt+P and Alt+Delete pin or unpin and delete the
// highlighted row as its star and its menu do (not in the images tab, whose
// rows have neither).
//
// Keyboard: keys go to an invisible key handler behind the content. It takes
// focus in showEvent(), so a host only has to show the popup (in a window that
// it activates, e.g. with QWidget::activateWindow()); a host that activates its
// window after showing may call focusKeyHandler() again. What each key does
// is PopoverState::handleKey()'s; the popup carries out the choices. Typing
// needs no click: a printable key and Backspace go into the search field
// (without moving the focus there), and the list, filtered, keeps the arrows,
// Return and the number keys. A click into the search field moves the keys
// there until the next opening; Left and Right then move its text cursor, and
// the keys that act on the list still do. Keys that neither uses (Escape,
// keypad Enter, Tab, Return on an empty list, Ctrl with a letter...) are
// ignored and go on to the host window.
//
// The lists come from the history service's latest snapshot (memory only) and
// follow it while the popup is open. While the search field is not empty, the
// All tab lists below its matches, under a thin line, the older matches the
// service finds in the whole history (see PopoverState::currentItems()); keys
// and clicks treat them as any row.
//
// Store failures: a history that cannot be read shows "History unavailable"
// in place of the list; everything else keeps working.
//
// GUI thread only.
class MainPopover : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{360, 500};

    // `history` and `pasteboard` must outlive the popup. Thumbnails come
    // from `thumbnails` when given (it must outlive the popup too; a host
    // that keeps one cache across openings decodes each picture once), else
    // from a cache of the popup's own. A copy-back waits `copyDeadline` at
    // most. `paster`, when given, must outlive the popup; without one
    // nothing is pasted.
    MainPopover(HistoryService& history, Pasteboard& pasteboard,
                std::function<void()> dismissAction, Clock clock = systemClock(),
                ThumbnailCache* thumbnails = nullptr, QWidget* parent = nullptr,
                std::chrono::milliseconds copyDeadline = CopyBackController::kDefaultDeadline,
                PasteRunner* paster = nullptr);
    ~MainPopover() override;

    // Gives keyboard focus to the key handler (see above).
    void focusKeyHandler();

    // The state being shown (read-only; for hosts and tests).
    const PopoverState& state() const { return state_; }

    // Whether a chosen entry is still on its way to the clipboard.
    bool isCopyPending() const { return copyBack_.isPending(); }

    // Whether the rows show their numbers (Alt is held).
    bool showsNumbers() const;

    // Whether the paster has said which window was active at showing, and
    // that window (nullopt: none), to which a paste goes.
    bool isPasteTargetKnown() const { return pasteTargetKnown_; }
    const std::optional<PasteTarget>& pasteTarget() const { return pasteTarget_; }

    QSize sizeHint() const override { return kSize; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void buildWidgets();
    void applyStyle();
    // Shows the state: tab buttons, search text, the list or its message.
    void rebuild();
    // Centres the selected row, animated, when it is in the list.
    void scrollToSelection(std::int64_t index);
    // A key at the key handler (see PopoverState::handleKey); true when used.
    bool handleKey(QKeyEvent* event);
    // Copies `item` back, and pastes it too when `paste` (see above).
    void choose(const ClipItem& item, bool paste);
    void showContextMenu(const QPoint& position);
    void prefetchThumbnails();

    HistoryService& history_;
    PopoverState state_;
    Clock clock_;
    ImageFileReader imageFiles_;
    std::unique_ptr<ThumbnailCache> ownThumbnails_;  // when the host gives none
    ThumbnailCache* thumbnails_;
    CopyBackController copyBack_;
    PasteRunner* paster_;
    // The window active when the popup was shown; known once the paster has
    // answered.
    std::optional<PasteTarget> pasteTarget_;
    QString noPasteTargetReason_;  // without a target: why (see WindowPaster)
    bool pasteTargetKnown_ = false;
    std::uint64_t pasteLookUps_ = 0;  // the latest look-up's number

    KeyCaptureView* keyHandler_ = nullptr;
    QWidget* content_ = nullptr;
    TabBar* tabBar_ = nullptr;
    SearchBar* searchBar_ = nullptr;
    std::array<QFrame*, 2> dividers_{};
    QStackedWidget* listArea_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* message_ = nullptr;
    ClipListModel* model_ = nullptr;
    ClipRow* clipRow_ = nullptr;
    ImageRow* imageRow_ = nullptr;
    QPropertyAnimation* scrollAnimation_ = nullptr;

    // What the list shows, to tell a new list from a moved selection.
    std::uint64_t shownGeneration_ = 0;
    ClipTab shownTab_ = ClipTab::all;
    QString shownSearch_;
    bool shownUnavailable_ = false;
};

}  // namespace stashbin
