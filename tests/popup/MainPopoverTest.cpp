// Widget tests of the history popup on the offscreen platform, against a real
// store in a temporary directory, the history service over it and the
// in-memory clipboard. The state's own rules are tested in PopoverStateTest;
// these show that the widgets drive it and show it.

#include "ClipListModel.h"
#include "ClipRow.h"
#include "ClipboardStore.h"
#include "HistoryService.h"
#include "ImageRow.h"
#include "MainPopover.h"
#include "MemoryPasteboard.h"
#include "PasteRunner.h"
#include "PopoverWindow.h"
#include "RecordingWindowPaster.h"
#include "SampleItems.h"
#include "TestHistory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

using namespace stashbin;

// QTest data tables take a column type only if it is declared as a metatype. PasteResult is a
// column of the test for images and missing targets, ClipTab one of the test for Alt+P and
// Alt+Delete. The macro specialises a Qt template, so it has to stand outside any namespace, with
// the type's full name.
Q_DECLARE_METATYPE(stashbin::PasteResult)
Q_DECLARE_METATYPE(stashbin::ClipTab)
using stashbin::testing::MemoryPasteboard;
using stashbin::testing::RecordingWindowPaster;

namespace {

using testing::image;
using testing::kBadRow;
using testing::kNow;
using testing::pinned;
using testing::TestHistory;
using testing::text;

// The window the popup lives in. It records the keys that the popup passed on
// (apart from the modifier keys themselves, which QTest presses around a key).
class Host : public QWidget {
public:
    // Holds the keys in the order they arrived, so a test can compare the whole list and also
    // notice a key too many. It is not cleared during a test: init() makes a new Host, and a test
    // that needs an empty list again has to replace the host or clear the list itself.
    QList<int> passedOn;

protected:
    // Qt offers a key event that the focused widget ignored to its parents, up to the window. Only
    // keys that the popup let go therefore get here. The base class is not called, so the event
    // stays accepted and ends in this widget.
    void keyPressEvent(QKeyEvent* event) override {
        // For Ctrl+A QTest sends a press of Key_Control and then one of Key_A. Leaving the first
        // out keeps the list at one entry for a key() call, whatever modifiers it was given.
        static const QList<int> modifiers{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt,
                                          Qt::Key_Meta};
        if (!modifiers.contains(event->key())) {
            passedOn.append(event->key());
        }
    }
};

// Collects what the process writes to stderr while it lives.
class StderrCapture {
public:
    // Works on the file descriptor and not on a stream object, so it also catches what Qt and the
    // image libraries print. The flush comes first so that text written earlier still goes to the
    // real stderr. The duplicate kept in saved_ is the only way back to it.
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        // The file must be open before handle() gives a usable descriptor, so the order of the two
        // conditions matters. A test that went on without the capture would check an empty text,
        // hence the abort.
        if (!file_.open() || ::dup2(file_.handle(), STDERR_FILENO) < 0) {
            qFatal("cannot capture stderr");
        }
    }
    // Gives stderr back also when a failed check leaves the test early, before take() was reached.
    ~StderrCapture() { restore(); }
    // A copy would restore and close the same saved descriptor a second time, so copying is ruled
    // out.
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Stops capturing and returns what was written.
    QString take() {
        // Restoring first flushes what stdio still holds into the file; read before that, the last
        // lines could be missing. It also means that nothing printed after take() is captured.
        restore();
        // Read through a second QFile, which starts at the beginning. The descriptor of file_
        // shares its position with the redirected stderr and stands at the end of what was
        // written.
        QFile written(file_.fileName());
        return written.open(QIODevice::ReadOnly) ? QString::fromUtf8(written.readAll()) : QString();
    }

private:
    // May run twice, from take() and then from the destructor. The first run sets saved_ to -1,
    // which turns the second into a no-op.
    void restore() {
        if (saved_ >= 0) {
            // The flush has to come before dup2(): text still in the buffer belongs to the
            // capture, and would otherwise appear on the real stderr.
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }

    // Removed from the disk with this object. It is filled through descriptor 2 and not through
    // its own write functions.
    QTemporaryFile file_;
    // A duplicate of the descriptor stderr had before the capture, owned by this object, or -1
    // when there is nothing to restore.
    int saved_ = -1;
};

}  // namespace

class PopoverTest : public QObject {
    Q_OBJECT

private slots:
    // QTest finds init() and cleanup() by name and runs them around each test function, and around
    // each row of a data table, so no entry, clipboard content or count is carried over from one
    // row to the next.
    void init();
    void cleanup();

    void opensWithFocusOnTheKeyHandler();
    void emptyMessagesPerTabAndSearch();
    void tabClicksAndTheSearchBarDriveTheList();
    void starAndContextMenuPinAndDelete();
    void clearHistoryKeepsPinnedEntries();
    void arrowKeysIgnoreModifiersAndAreNotPassedOn();
    void keysThatAreNotOursArePassedOn();
    void aClickedSearchFieldKeepsTheFocusAndTheListItsKeys();
    void returnCopiesTheSelectedEntry_data();
    void returnCopiesTheSelectedEntry();
    void rowClicksCopyBack();
    void cutPreviewStaysOpenUntilTheWholeTextIsOnTheClipboard();
    void pendingTextCopyWritesNothingWhenItCannotFinish_data();
    void pendingTextCopyWritesNothingWhenItCannotFinish();
    void imageRowClickWithoutALoadableFileLeavesTheClipboard_data();
    void imageRowClickWithoutALoadableFileLeavesTheClipboard();
    void removedImageFileShowsThePlaceholderAtTheNextBuild();
    void selectionScrollsToTheCentre();
    void followsNewSnapshotsWhileOpenKeepingSelectionAndPlace();
    void unreadableHistoryShowsAMessageWhileOpen();
    void shiftChoicesPasteWithTheTargetsKeystroke_data();
    void shiftChoicesPasteWithTheTargetsKeystroke();
    void copiedFilesGoBackAsFilesWithTheirPaths_data();
    void copiedFilesGoBackAsFilesWithTheirPaths();
    void shiftChoicesOfImagesAndWithoutATarget_data();
    void shiftChoicesOfImagesAndWithoutATarget();
    void refusedWriteCopiesNothingAndStaysOpen_data();
    void refusedWriteCopiesNothingAndStaysOpen();
    void altNumberKeysChooseTheListedRows();
    void numbersShowOnlyWhileAltIsHeld();
    void searchListsOlderMatchesBelowALine();
    void typingSearchesWithoutAClick();
    void backspaceEditsTheTypedSearch_data();
    void backspaceEditsTheTypedSearch();
    void keysChooseAnOlderMatchOfATypedSearch_data();
    void keysChooseAnOlderMatchOfATypedSearch();
    void altPAndAltDeleteEditTheSelectedEntry_data();
    void altPAndAltDeleteEditTheSelectedEntry();
    void escapeAndTheHotkeyCloseThePopupWhileTyping_data();
    void escapeAndTheHotkeyCloseThePopupWhileTyping();

private:
    // Adds to what the store holds already: a test may call it several times, also while the popup
    // is open. The position in the list comes from the number given to text() or image(), where
    // the smaller one is listed first, and not from the order in the vector.
    void save(const std::vector<ClipItem>& items) { history_->save(items); }
    // Writes the picture into the history's own image folder and returns the full path, which is
    // what image() takes to make an entry. The abort on failure keeps a missing file from looking
    // like the missing files that some tests make on purpose.
    QString writePng(const QString& name, QSize size, QColor colour) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = history_->imagesDirectory() + QLatin1Char('/') + name;
        if (!picture.save(path, "PNG")) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }
    // Used to show that an image goes to the clipboard byte for byte and is not encoded anew. An
    // unreadable file gives an empty array, so callers use it on files they have just written.
    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Commits `sql` as another process would; with `look`, the service then
    // looks for it, as it does whenever it is asked to refresh.
    void execSql(const char* sql, bool look = true) {
        // execSql() of the test history answers with a text; an empty one is taken as success
        // here, and anything else appears in the failure message.
        QCOMPARE(history_->execSql(sql), std::string());
        // Without the look the service keeps its old snapshot while the database has already
        // changed. The "entry gone" case needs this state: the popup lists a row that can no
        // longer be read.
        if (look) {
            history_->refresh();
        }
    }
    // Builds and shows the popup, as a host does at an opening.
    void open(std::chrono::milliseconds copyDeadline = CopyBackController::kDefaultDeadline,
              PasteRunner* paster = nullptr) {
        // The host is the popup's parent and deletes it; popover_ only points at it. The dismiss
        // callback just counts, so the popup stays up after a choice and a test can make several
        // in one opening. The clock is fixed at kNow.
        popover_ = new MainPopover(
            history_->service(), *pasteboard_, [this] { ++dismissed_; }, [] { return kNow; },
            nullptr, host_.get(), copyDeadline, paster);
        // Showing alone is not enough: a widget has the keyboard focus only in an active window,
        // and key() relies on that focus to reach the right widget.
        host_->show();
        host_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host_.get()));
        history_->settle();  // the look for other processes' commits at showing
    }
    // Looks a widget up by type and object name at any depth below the popup. It aborts when there
    // is none, so callers use the result unchecked. The object names are thereby part of what the
    // popup must keep: renaming one there means renaming it here.
    template <typename T>
    T* find(const QString& name) {
        T* widget = popover_->findChild<T*>(name);
        if (!widget) {
            qFatal("no widget %s", qPrintable(name));
        }
        return widget;
    }
    QListView* list() { return find<QListView>(QStringLiteral("clipList")); }
    // The cast is not checked at run time. It holds as long as the view is given the ClipListModel
    // itself; with a proxy model in between, this helper would have to unwrap it first.
    ClipListModel* model() { return static_cast<ClipListModel*>(list()->model()); }
    // Reads the model that the view draws from, in row order from the top, and not the popup's
    // state. A long text appears here as its cut preview.
    QStringList shownContents() {
        QStringList out;
        for (int row = 0; row < model()->rowCount(); ++row) {
            out << model()->item(row).content;
        }
        return out;
    }
    // The list's message, or empty while the list itself is shown.
    QString listMessage() {
        // The list and its message are two pages of one stacked widget, of which one is in front.
        // Asking for the front page is more exact than asking whether the label is visible, but it
        // needs the list to stay a direct child of that stack.
        auto* area = qobject_cast<QStackedWidget*>(list()->parentWidget());
        auto* message = find<QLabel>(QStringLiteral("listMessage"));
        return area->currentWidget() == message ? message->text() : QString();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Through the window, so the key goes wherever the focus is.
        QTest::keyClick(host_->windowHandle(), k, modifiers);
    }
    // Types `text` (ASCII) key by key through `window`, the host's by default.
    void type(const QString& text, QWindow* window = nullptr) {
        // QTest takes a plain char for each key, hence the limit to ASCII. A letter is sent as a
        // single key click, so the list is filtered anew after each one, as when typing by hand.
        for (QChar character : text) {
            QTest::keyClick(window != nullptr ? window : host_->windowHandle(),
                            character.toLatin1());
        }
    }
    // The object name is "tab-" followed by the tab's raw value, so a change of a raw value also
    // changes the name that is looked up here.
    QAbstractButton* tabButton(ClipTab tab) {
        return find<QAbstractButton>(QStringLiteral("tab-%1").arg(rawValue(tab)));
    }
    void clickTab(ClipTab tab) { QTest::mouseClick(tabButton(tab), Qt::LeftButton); }
    // In viewport coordinates, as the mouse helpers expect. The rectangle moves with scrolling and
    // with new rows, so ask again after each change and do not keep it.
    QRect rowRect(int row) { return list()->visualRect(model()->index(row)); }
    // The mouse events of a scroll area go to its viewport. Sent to the list view itself, a click
    // would miss the rows.
    void clickRowAt(QPoint point) {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, point);
    }
    // A right click where the pointer is, as by hand: Qt 6.8's menu takes a
    // click only some pixels away from where the pointer stood when it
    // opened, and QTest's clicks on a widget do not move the pointer.
    QMenu* openContextMenu(int row) {
        // The event is sent straight to the viewport and handled before sendEvent() returns, so
        // the menu must be one that opens without blocking. The result is null when no menu came
        // up, as callers check before using it for the first time.
        const QPoint at = rowRect(row).center();
        QTest::mouseMove(list()->viewport(), at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list()->viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // Points at the entry, then clicks it, as a hand on the mouse does.
    void chooseMenuEntry(QMenu* menu, const QString& entry) {
        // Leaves at once after the click: choosing an entry closes the menu, which may then be
        // gone. An entry is found by its exact text, so "Pin" does not match "Unpin".
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                const QPoint at = menu->actionGeometry(action).center();
                QTest::mouseMove(menu, at);
                QTest::mouseClick(menu, Qt::LeftButton, {}, at);
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no menu entry ") + entry));
    }

    // Removes the directory with the database and the images when it goes, so it has to outlive
    // history_.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestHistory> history_;
    std::unique_ptr<MemoryPasteboard> pasteboard_;
    // Parent and owner of the popup. Tests that need a second, fresh opening replace the whole
    // host.
    std::unique_ptr<Host> host_;
    // Not owned: null before open() and after cleanup(), and deleted by host_ otherwise. A test
    // that deletes the popup itself must set this to null.
    MainPopover* popover_ = nullptr;
    // How often the popup asked to be closed. It rises by one with each successful choice, so a
    // test with several choices compares it with 1, 2, 3 and so on.
    int dismissed_ = 0;
};

// Makes no popup yet: the tests first save their entries and then call open(), so that the popup
// is built over a filled history, as at a real opening.
void PopoverTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    history_ = std::make_unique<TestHistory>(dir_->path() + QStringLiteral("/.stashbin"));
    pasteboard_ = std::make_unique<MemoryPasteboard>();
    // A mark for the tests that expect nothing to be copied: if "before" is still there
    // afterwards, the popup did not write. Copies that should succeed use other texts.
    pasteboard_->writeText(QStringLiteral("before"));  // another program's copy
    host_ = std::make_unique<Host>();
    // The host has no layout. It has to be as large as the popup, or a part of the popup would lie
    // outside the window and could not be seen or clicked.
    host_->resize(MainPopover::kSize);
    dismissed_ = 0;
}

// Takes things down against the order in which they depend on each other: first the popup, which
// was given references to the service and the pasteboard, then the history, and last the directory
// that holds its files.
void PopoverTest::cleanup() {
    host_.reset();  // deletes the popup
    popover_ = nullptr;
    history_.reset();
    pasteboard_.reset();
    dir_.reset();
}

void PopoverTest::opensWithFocusOnTheKeyHandler() {
    // The number after the text decides the order: "second" with 10 is listed above "first" with
    // 20, although it is saved after it.
    save({text(QStringLiteral("first"), 20), text(QStringLiteral("second"), 10)});
    open();
    QCOMPARE(popover_->size(), QSize(360, 500));
    QCOMPARE(QApplication::focusWidget(), find<QWidget>(QStringLiteral("keyHandler")));
    QCOMPARE(shownContents(), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    QVERIFY(model()->isSelected(0));

    QStringList labels;
    for (ClipTab tab : kAllClipTabs) {
        labels << tabButton(tab)->text();
        QCOMPARE(tabButton(tab)->isChecked(), tab == ClipTab::all);
    }
    QCOMPARE(labels, (QStringList{QStringLiteral("All"), QStringLiteral("⭐ Pinned"),
                                  QStringLiteral("🖼️ Images")}));
    QCOMPARE(find<QLineEdit>(QStringLiteral("searchField"))->placeholderText(),
             QStringLiteral("Search..."));
    QVERIFY(!find<QWidget>(QStringLiteral("clearSearchButton"))->isVisible());
    QCOMPARE(find<QLabel>(QStringLiteral("keyHint"))->text(),
             QStringLiteral("↑↓ · ←→ · ↵ · Alt+P pin · Alt+Del delete"));
    auto* trash = find<QAbstractButton>(QStringLiteral("clearHistoryButton"));
    QCOMPARE(trash->text(), QStringLiteral("🗑️"));
    QCOMPARE(trash->toolTip(), QStringLiteral("Clear history"));
    // The hint and the button sit at the two ends of the footer.
    auto* hint = find<QLabel>(QStringLiteral("keyHint"));
    // The popup is 360 wide and both ends keep a margin of 10: the hint starts at x = 10 and the
    // button ends at 360 - 10 = 350. mapTo() is needed because the widgets may be nested, so their
    // own x says nothing about the popup.
    QCOMPARE(hint->mapTo(popover_, QPoint(0, 0)).x(), 10);
    QCOMPARE(trash->mapTo(popover_, QPoint(trash->width(), 0)).x(), 350);
    // The whole hint fits beside the button.
    QVERIFY2(hint->width() >= hint->sizeHint().width(),
             qPrintable(QStringLiteral("hint %1 px wide, needs %2")
                            .arg(hint->width())
                            .arg(hint->sizeHint().width())));
    QVERIFY(hint->geometry().right() < trash->geometry().left());
}

void PopoverTest::emptyMessagesPerTabAndSearch() {
    open();
    // The store is empty here, so each tab shows its own message. The loop leaves the last tab
    // open, and the search below then replaces that tab's message with the common one for a search
    // without matches.
    for (ClipTab tab : kAllClipTabs) {
        clickTab(tab);
        QCOMPARE(listMessage(), tabEmptyMessage(tab));
    }
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("zz"));
    QCOMPARE(listMessage(), QStringLiteral("No results"));
}

void PopoverTest::tabClicksAndTheSearchBarDriveTheList() {
    save({text(QStringLiteral("alpha"), 40), text(QStringLiteral("beta"), 30),
          text(QStringLiteral("Alphabet"), 20)});
    const QString png = writePng(QStringLiteral("a.png"), {8, 8}, Qt::red);
    save({image(png, 10)});
    open();

    clickTab(ClipTab::pinned);
    QCOMPARE(popover_->state().currentTab(), ClipTab::pinned);
    QVERIFY(tabButton(ClipTab::pinned)->isChecked());
    QVERIFY(!tabButton(ClipTab::all)->isChecked());
    clickTab(ClipTab::all);

    // Typing filters the list, and the clear button appears.
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    auto* clear = find<QAbstractButton>(QStringLiteral("clearSearchButton"));
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("alp"));
    QCOMPARE(popover_->state().searchText(), QStringLiteral("alp"));
    // The search ignores case: "alp" finds "Alphabet" (20) and "alpha" (40), newest first, and
    // leaves out "beta".
    QCOMPARE(shownContents(), (QStringList{QStringLiteral("Alphabet"), QStringLiteral("alpha")}));
    QVERIFY(clear->isVisible());

    // A tab switch keeps the search and applies it to the new tab.
    clickTab(ClipTab::pinned);
    QCOMPARE(field->text(), QStringLiteral("alp"));
    QCOMPARE(listMessage(), QStringLiteral("No results"));

    // The images tab draws image rows.
    field->clear();
    // The search is applied to the label that stands for an image, again without regard to case.
    // The new text must match it, as "alp" would leave the images tab empty.
    QTest::keyClicks(field, QStringLiteral("IMAGE"));
    clickTab(ClipTab::images);
    QCOMPARE(shownContents(), QStringList{kImageLabel});
    // The view has one delegate at a time, and the popup exchanges it with the tab. Both delegates
    // are found by their type alone. The cast gives the two sides of the comparison the same
    // pointer type, which QCOMPARE asks for.
    QCOMPARE(list()->itemDelegate(),
             static_cast<QAbstractItemDelegate*>(popover_->findChild<ImageRow*>()));
    clickTab(ClipTab::all);
    QCOMPARE(list()->itemDelegate(),
             static_cast<QAbstractItemDelegate*>(popover_->findChild<ClipRow*>()));

    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(popover_->state().searchText(), QString());
    QCOMPARE(field->text(), QString());
    QVERIFY(!clear->isVisible());
    // Three of the four entries saved: the "all" tab lists texts and links, while the image
    // appears in the images tab.
    QCOMPARE(shownContents().size(), 3);
    QCOMPARE(dismissed_, 0);
}

void PopoverTest::starAndContextMenuPinAndDelete() {
    // By age the rows are "newest" (0), the link (1) and "keep me" (2). Down then selects row 1,
    // so that the clicks on row 2 below can show that a star leaves the selection alone.
    save({text(QStringLiteral("keep me"), 30),
          text(QStringLiteral("https://x.org"), 20, kContentTypeUrl),
          text(QStringLiteral("newest"), 10)});
    open();
    key(Qt::Key_Down);
    const QFont font = list()->font();

    // The star's tooltip says what a click does.
    const auto tooltipAt = [this](QPoint point) {
        // Sends the tooltip request directly instead of letting the pointer rest on the star until
        // Qt does it. The event carries the point twice, in viewport and in screen coordinates.
        QHelpEvent help(QEvent::ToolTip, point, list()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(list()->viewport(), &help);
        return QToolTip::text();
    };
    // The place of the star comes from ClipRow itself, for the list's own font, so the test
    // follows a change in the row's layout or in the font size.
    const QPoint star = ClipRow::starRect(rowRect(2), font).center();
    QCOMPARE(tooltipAt(star), QStringLiteral("Pin"));

    // The edits show with the service's next snapshot.
    clickRowAt(star);
    QCOMPARE(dismissed_, 0);
    history_->settle();
    QVERIFY(model()->item(2).isPinned);
    QCOMPARE(popover_->state().selectedIndex(), 1);
    QCOMPARE(tooltipAt(ClipRow::starRect(rowRect(2), font).center()), QStringLiteral("Unpin"));
    QCOMPARE(history_->service().snapshot()->pinned.size(), std::size_t{1});

    // A click in the padding left of the star does nothing.
    clickRowAt(QPoint(rowRect(2).left() + 4, rowRect(2).center().y()));
    history_->settle();
    QVERIFY(model()->item(2).isPinned);
    QCOMPARE(dismissed_, 0);

    // The menu offers "Unpin" for a pinned entry, then "Delete".
    QMenu* menu = openContextMenu(2);
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Unpin"));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("Delete"));
    chooseMenuEntry(menu, QStringLiteral("Unpin"));
    history_->settle();
    QVERIFY(!model()->item(2).isPinned);

    // Row 2 was unpinned again just before, so once row 1 is pinned, the link must be the only
    // entry in the pinned tab.
    menu = openContextMenu(1);
    QVERIFY(menu);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Pin"));
    chooseMenuEntry(menu, QStringLiteral("Pin"));
    history_->settle();
    clickTab(ClipTab::pinned);
    QCOMPARE(shownContents(), QStringList{QStringLiteral("https://x.org")});
    clickTab(ClipTab::all);
    // The tab switches put the selection back to 0, and Down makes it 1. It keeps that value
    // through the two deletions below: with two rows left it is still valid, with one row left it
    // points past the end, which is the case checked last.
    key(Qt::Key_Down);

    // Delete: no confirmation, the popup stays open.
    menu = openContextMenu(0);
    QVERIFY(menu);
    chooseMenuEntry(menu, QStringLiteral("Delete"));
    history_->settle();
    QCOMPARE(shownContents(),
             (QStringList{QStringLiteral("https://x.org"), QStringLiteral("keep me")}));
    QCOMPARE(dismissed_, 0);
    QVERIFY(popover_->isVisible());

    // With the selection left past the end nothing is highlighted, and Return
    // copies the last entry.
    chooseMenuEntry(openContextMenu(1), QStringLiteral("Delete"));
    history_->settle();
    QCOMPARE(shownContents(), QStringList{QStringLiteral("https://x.org")});
    QCOMPARE(popover_->state().selectedIndex(), 1);
    QVERIFY(!model()->isSelected(0));
    key(Qt::Key_Return);
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("https://x.org"));
    QCOMPARE(dismissed_, 1);
}

void PopoverTest::clearHistoryKeepsPinnedEntries() {
    // Clearing removes only files of the image folder's own name form.
    const QString png =
        writePng(QStringLiteral("0123ABCD-4567-89AB-CDEF-0123456789AB.png"), {8, 8}, Qt::blue);
    // One entry of each kind: only the pinned text may survive, while both loose texts and the
    // unpinned image go. The check of the images tab at the end covers the image, which the "all"
    // tab would not show in any case.
    save({pinned(text(QStringLiteral("pin me"), 40)), text(QStringLiteral("drop me"), 30),
          image(png, 20), text(QStringLiteral("drop me too"), 10)});
    open();
    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("clearHistoryButton")), Qt::LeftButton);
    history_->settle();
    QCOMPARE(shownContents(), QStringList{QStringLiteral("pin me")});
    QCOMPARE(dismissed_, 0);
    clickTab(ClipTab::images);
    QCOMPARE(listMessage(), QStringLiteral("No images copied yet"));
}

// Traced by index: Up stays at 0, Shift+Down gives 1, Ctrl+Alt+Down gives 2, and another Down
// stays at 2. The keys without effect are the important ones here: they must be consumed too, or
// the window would get them at the ends of the list.
void PopoverTest::arrowKeysIgnoreModifiersAndAreNotPassedOn() {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20),
          text(QStringLiteral("c"), 10)});
    open();
    key(Qt::Key_Up);  // at the top: nothing, consumed
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(popover_->state().selectedIndex(), 2);
    QVERIFY(model()->isSelected(2) && !model()->isSelected(0));
    key(Qt::Key_Down);  // at the bottom: nothing, consumed
    key(Qt::Key_Left);  // first tab: nothing, consumed

    key(Qt::Key_Right, Qt::MetaModifier);
    QCOMPARE(popover_->state().currentTab(), ClipTab::pinned);
    QVERIFY(tabButton(ClipTab::pinned)->isChecked());
    QCOMPARE(listMessage(), tabEmptyMessage(ClipTab::pinned));
    key(Qt::Key_Down);  // empty list: nothing, consumed
    // From the pinned tab this goes on to the images tab, the last one, where the next Right has
    // nowhere to go.
    key(Qt::Key_Right);
    key(Qt::Key_Right);  // last tab: nothing, consumed
    QCOMPARE(popover_->state().currentTab(), ClipTab::images);
    QVERIFY(host_->passedOn.isEmpty());
    QCOMPARE(dismissed_, 0);
}

void PopoverTest::keysThatAreNotOursArePassedOn() {
    save({text(QStringLiteral("a"), 30)});
    open();
    key(Qt::Key_Escape);
    // The Enter key of the number pad has its own key code, and the popup chooses an entry on
    // Key_Return alone. It is therefore passed on like any other key without a meaning here.
    key(Qt::Key_Enter, Qt::KeypadModifier);
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_X, Qt::AltModifier);
    // Tab would normally move the focus to another widget. The checks below show that it reaches
    // the window instead and that the focus stays where it was.
    key(Qt::Key_Tab);
    QCOMPARE(host_->passedOn,
             (QList<int>{Qt::Key_Escape, Qt::Key_Enter, Qt::Key_A, Qt::Key_X, Qt::Key_Tab}));
    QCOMPARE(QApplication::focusWidget(), find<QWidget>(QStringLiteral("keyHandler")));
    QCOMPARE(popover_->state().searchText(), QString());  // none of them typed

    // Return on an empty list goes on too, and nothing is written.
    clickTab(ClipTab::pinned);
    // The number of writes shows more than the content does: it would also reveal a write that
    // puts the same text there again.
    const int writes = pasteboard_->writes();
    key(Qt::Key_Return);
    QCOMPARE(host_->passedOn.last(), int(Qt::Key_Return));
    QCOMPARE(dismissed_, 0);
    QCOMPARE(pasteboard_->writes(), writes);
}

void PopoverTest::aClickedSearchFieldKeepsTheFocusAndTheListItsKeys() {
    save({text(QStringLiteral("a1"), 30), text(QStringLiteral("b1"), 20),
          text(QStringLiteral("c1"), 10)});
    open();
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::mouseClick(field, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), field);
    // All three entries contain a "1", so this search hides none of them, and the later "b1"
    // visibly cuts the list down to one.
    type(QStringLiteral("1"));
    QCOMPARE(field->text(), QStringLiteral("1"));
    QCOMPARE(shownContents().size(), 3);

    // Left and Right move the text cursor, the tab stays; a key typed then
    // goes where the cursor is, as in any line edit.
    key(Qt::Key_Left);
    QCOMPARE(field->cursorPosition(), 0);
    type(QStringLiteral("b"));
    QCOMPARE(field->text(), QStringLiteral("b1"));
    // The cursor went from 1 to 0 with Left, the "b" typed there gave "b1" with the cursor at 1,
    // and Right takes it to 2. The two Backspaces then remove the "1" and the "b" from the end.
    key(Qt::Key_Right);
    QCOMPARE(field->cursorPosition(), 2);
    QCOMPARE(popover_->state().currentTab(), ClipTab::all);
    QCOMPARE(shownContents(), QStringList{QStringLiteral("b1")});
    key(Qt::Key_Backspace);
    QCOMPARE(field->text(), QStringLiteral("b"));
    key(Qt::Key_Backspace);
    QCOMPARE(shownContents().size(), 3);

    // Up, Down and Return act on the list.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Up);
    QCOMPARE(popover_->state().selectedIndex(), 1);
    QVERIFY(model()->isSelected(1));
    // Clicking a row or a tab does not take the focus back.
    clickTab(ClipTab::pinned);
    QCOMPARE(QApplication::focusWidget(), field);
    clickTab(ClipTab::all);
    // Coming back to the "all" tab started again at row 0. By age the rows are "c1", "b1" and
    // "a1", so one Down selects "b1".
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("b1"));
    QCOMPARE(dismissed_, 1);
    QCOMPARE(QApplication::focusWidget(), field);
    QVERIFY(host_->passedOn.isEmpty());
    // Escape still goes on to the window, which closes.
    key(Qt::Key_Escape);
    QCOMPARE(host_->passedOn, QList<int>{Qt::Key_Escape});
}

void PopoverTest::returnCopiesTheSelectedEntry_data() {
    QTest::addColumn<bool>("imageFileExists");
    // Says two things: 0 or 1 is the number of Down presses in the "all" tab, while 2 means the
    // image, which is not listed there and is reached through the pinned tab.
    QTest::addColumn<int>("downs");
    // Empty where nothing may be copied. The test then also expects the popup not to ask to be
    // closed.
    QTest::addColumn<QString>("expectedType");
    QTest::newRow("text") << true << 0 << kMimeText;
    QTest::newRow("link") << true << 1 << kMimeText;
    QTest::newRow("image") << true << 2 << kMimePng;
    // The label never stands in for the image: nothing is copied.
    QTest::newRow("image file deleted") << false << 2 << QString();
}

void PopoverTest::returnCopiesTheSelectedEntry() {
    QFETCH(bool, imageFileExists);
    QFETCH(int, downs);
    QFETCH(QString, expectedType);
    const QString png = writePng(QStringLiteral("shot.png"), {30, 20}, Qt::green);
    // In the "all" tab this gives the text (1) at row 0 and the link (10) at row 1. The image is
    // pinned so that the pinned tab holds it alone, at row 0.
    save({pinned(image(png, 5)), text(QStringLiteral("https://a.b"), 10, kContentTypeUrl),
          text(QStringLiteral("text\nwith lines"), 1)});
    // Removed after saving and before opening: the store still lists the image while its file is
    // gone, as when something else has cleaned up the folder.
    if (!imageFileExists) {
        QVERIFY(QFile::remove(png));
    }
    const QByteArray bytes = imageFileExists ? fileBytes(png) : QByteArray();
    open();
    if (downs < 2) {
        // texts and links from the "all" tab
        for (int i = 0; i < downs; ++i) {
            key(Qt::Key_Down);
        }
        // Ctrl is held to show that it changes nothing about a choice. Shift is the modifier with
        // a meaning, it asks for a paste.
        key(Qt::Key_Return, Qt::ControlModifier);
        // Compares the complete list of types: a link must not bring a second format along, since
        // a program could then prefer that one to the plain text.
        QCOMPARE(pasteboard_->heldTypes(), QStringList{expectedType});
        QCOMPARE(pasteboard_->held(kMimeText),
                 downs == 0 ? QByteArray("text\nwith lines") : QByteArray("https://a.b"));
    } else {
        key(Qt::Key_Right);  // the pinned tab holds only the pinned image
        key(Qt::Key_Return);
        QTRY_VERIFY(!popover_->isCopyPending());  // the file is checked off the GUI thread
        if (imageFileExists) {
            QCOMPARE(pasteboard_->heldTypes(), QStringList{expectedType});
            QCOMPARE(pasteboard_->held(kMimePng), bytes);
        } else {
            QCOMPARE(pasteboard_->held(kMimeText), QByteArray("before"));
        }
    }
    QCOMPARE(dismissed_, expectedType.isEmpty() ? 0 : 1);
    QVERIFY(host_->passedOn.isEmpty());
}

void PopoverTest::rowClicksCopyBack() {
    const QString png = writePng(QStringLiteral("p.png"), {50, 10}, Qt::yellow);
    // The image is not listed in the "all" tab, so the link is at row 0 there, and in the pinned
    // tab row 0 is the image.
    save({pinned(image(png, 50)),
          text(QStringLiteral("https://link.example"), 20, kContentTypeUrl)});
    open();

    // The body of a link row: plain text only.
    const QRect body = ClipRow::bodyRect(rowRect(0), list()->font());
    clickRowAt(body.center());
    QCOMPARE(pasteboard_->heldTypes(), QStringList{kMimeText});
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("https://link.example"));
    QCOMPARE(dismissed_, 1);

    // A pinned image in the pinned tab shows as a text row, but the image
    // goes back, not its label.
    clickTab(ClipTab::pinned);
    QCOMPARE(shownContents(), QStringList{kImageLabel});
    clickRowAt(ClipRow::bodyRect(rowRect(0), list()->font()).center());
    QTRY_COMPARE(dismissed_, 2);
    QCOMPARE(pasteboard_->heldTypes(), QStringList{kMimePng});
    QCOMPARE(pasteboard_->held(kMimePng), fileBytes(png));

    // The image row puts the file's own bytes back, clicked anywhere.
    clickTab(ClipTab::images);
    // Two pixels from the right edge and one below the top, well away from the thumbnail: in the
    // images tab the whole row is the target, while a text row has a star and a body.
    clickRowAt(QPoint(rowRect(0).right() - 2, rowRect(0).top() + 1));
    QTRY_COMPARE(dismissed_, 3);  // the file is checked off the GUI thread
    QCOMPARE(pasteboard_->heldTypes(), QStringList{kMimePng});
    QCOMPARE(pasteboard_->held(kMimePng), fileBytes(png));

    // A JPEG file goes back as what it is.
    QImage photo(16, 16, QImage::Format_RGB32);
    photo.fill(Qt::darkRed);
    const QString jpeg = history_->imagesDirectory() + QStringLiteral("/photo.jpg");
    QVERIFY(photo.save(jpeg, "JPEG"));
    // With 1 against 50 the photo is newer than the first picture and takes row 0 in the images
    // tab, which is still open.
    save({image(jpeg, 1)});
    clickRowAt(rowRect(0).center());
    QTRY_COMPARE(dismissed_, 4);
    QCOMPARE(pasteboard_->heldTypes(), QStringList{QStringLiteral("image/jpeg")});
    QCOMPARE(pasteboard_->held(QStringLiteral("image/jpeg")), fileBytes(jpeg));
}

void PopoverTest::cutPreviewStaysOpenUntilTheWholeTextIsOnTheClipboard() {
    // Four characters longer than a preview may be. Such an entry is listed cut, and the missing
    // "tail" has to be read from the store before the entry can be copied.
    const QString whole =
        QString(ClipboardStore::kPreviewLength, QLatin1Char('x')) + QStringLiteral("tail");
    save({text(whole, 20), text(QStringLiteral("short"), 10)});
    open();
    QCOMPARE(model()->item(1).content.size(), ClipboardStore::kPreviewLength);

    // Another process holds the history, so the whole text takes a while:
    // the popup waits for it, ignoring further choices, clipboard untouched.
    auto lock = history_->lockDatabase();
    // The cut text (20) is at row 1, below "short" (10), so one Down selects it.
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    // Long enough to see that the popup waits for the text and does not give up: the default
    // deadline must be longer than these 300 ms, or the copy would no longer be pending below.
    QTest::qWait(300);
    QVERIFY(popover_->isCopyPending());
    key(Qt::Key_Up);
    key(Qt::Key_Return);  // "short", ignored
    QCOMPARE(dismissed_, 0);
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("before"));
    // Releasing the lock lets the read go through. Only then may the clipboard change and the
    // popup ask to be closed.
    lock.reset();
    QTRY_COMPARE(dismissed_, 1);
    QCOMPARE(pasteboard_->heldTypes(), QStringList{kMimeText});
    QCOMPARE(pasteboard_->held(kMimeText), whole.toUtf8());

    // A click, with the popup gone before the text arrives: nothing copied.
    pasteboard_->writeText(QStringLiteral("before"));
    // Deletes the first popup with its host. The next open() builds one without any state from the
    // choice made before.
    host_.reset();
    host_ = std::make_unique<Host>();
    host_->resize(MainPopover::kSize);
    open();
    lock = history_->lockDatabase();
    clickRowAt(ClipRow::bodyRect(rowRect(1), list()->font()).center());
    delete popover_;
    popover_ = nullptr;
    lock.reset();
    // Waits until the read that the click started is over, so that its answer had every chance to
    // arrive. Checked earlier, the clipboard would be unchanged whether or not the popup's end had
    // stopped the copy.
    history_->settle();
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("before"));
    QCOMPARE(dismissed_, 1);
}

void PopoverTest::pendingTextCopyWritesNothingWhenItCannotFinish_data() {
    QTest::addColumn<QString>("cause");
    QTest::newRow("clipboard changed meanwhile") << QStringLiteral("clipboard");
    QTest::newRow("entry gone") << QStringLiteral("gone");
    QTest::newRow("deadline passed") << QStringLiteral("deadline");
}

void PopoverTest::pendingTextCopyWritesNothingWhenItCannotFinish() {
    QFETCH(QString, cause);
    // Longer than a preview again, since a short text is copied at once and would never be
    // pending.
    const QString whole =
        QString(ClipboardStore::kPreviewLength, QLatin1Char('y')) + QStringLiteral("tail");
    save({text(whole, 20)});
    // A short deadline, so that the "deadline" row is over soon. In the other rows the cause is
    // brought about right after the key press.
    open(std::chrono::milliseconds(200));
    QByteArray expected = "before";
    StderrCapture stderrLines;
    // Stays empty in the "gone" case, where the read may go ahead and fail. In the other two it
    // holds the database, so that the copy is still waiting when something happens to it.
    TestHistory::HeldLock lock;
    if (cause == QStringLiteral("gone")) {
        // Deleted by another process; the popup still lists it.
        execSql("DELETE FROM clip_items", false);
    } else {
        lock = history_->lockDatabase();
    }
    key(Qt::Key_Return);
    QVERIFY(popover_->isCopyPending() || !lock);  // a failed read may be back already
    if (cause == QStringLiteral("clipboard")) {
        expected = "copied meanwhile";
        // The later copy wins: if the popup wrote its text now, it would replace what the user has
        // copied since choosing the entry.
        pasteboard_->writeText(QString::fromUtf8(expected));  // another program's copy
        lock.reset();
    } else if (cause == QStringLiteral("deadline")) {
        // The lock is still held here, so the deadline alone can have ended the copy.
        QTRY_VERIFY(!popover_->isCopyPending());
        lock.reset();  // the text arrives now, too late
    }
    QTRY_VERIFY(!popover_->isCopyPending());
    history_->settle();  // whatever was fetched has arrived
    QCOMPARE(pasteboard_->held(kMimeText), expected);
    QCOMPARE(dismissed_, 0);  // stays open for another choice
    const QString printed = stderrLines.take();
    // Counts the lines and leaves the reason after the colon open, as it differs from row to row.
    // Two lines would mean that one failure was reported twice.
    QVERIFY2(printed.count(QStringLiteral("stashbin: nothing copied: ")) == 1, qPrintable(printed));
}

void PopoverTest::imageRowClickWithoutALoadableFileLeavesTheClipboard_data() {
    QTest::addColumn<QString>("fileContent");  // empty: no file at all
    QTest::addColumn<bool>("withPath");
    QTest::newRow("file deleted") << QString() << true;
    QTest::newRow("not an image") << QStringLiteral("hello, not a PNG") << true;
    QTest::newRow("truncated PNG") << QStringLiteral("truncated") << true;
    QTest::newRow("no path") << QString() << false;
}

void PopoverTest::imageRowClickWithoutALoadableFileLeavesTheClipboard() {
    QFETCH(QString, fileContent);
    QFETCH(bool, withPath);
    const QString path = history_->imagesDirectory() + QStringLiteral("/broken.png");
    // "truncated" is a keyword for this test and never the content of the file. The file gets the
    // first 60 bytes of a real PNG: signature and header take 8 + 25 = 33 bytes, so it looks like
    // a PNG of 64 by 64, and only decoding the picture shows that the rest is missing.
    if (fileContent == QStringLiteral("truncated")) {
        const QString whole = writePng(QStringLiteral("whole.png"), {64, 64}, Qt::cyan);
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(fileBytes(whole).left(60));
    } else if (!fileContent.isEmpty()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(fileContent.toUtf8());
    }
    ClipItem item = image(path, 10);
    if (!withPath) {
        // An entry marked as an image but without any path. It must end in the same message as a
        // file that is gone.
        item.imagePath.reset();
    }
    save({item});
    open();
    clickTab(ClipTab::images);
    const int writes = pasteboard_->writes();
    StderrCapture stderrLines;
    clickRowAt(rowRect(0).center());
    QTRY_VERIFY(!popover_->isCopyPending());
    QCOMPARE(dismissed_, 0);  // stays open, the clipboard as it was
    // One line of ours (a decoder may add its own complaints).
    const QString printed = stderrLines.take();
    QVERIFY2(printed.count(QStringLiteral("stashbin: nothing copied: ")) == 1 &&
                 printed.contains(QStringLiteral(
                     "stashbin: nothing copied: the image file is missing or damaged\n")),
             qPrintable(printed));
    QCOMPARE(pasteboard_->writes(), writes);
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("before"));
}

void PopoverTest::removedImageFileShowsThePlaceholderAtTheNextBuild() {
    // A wide picture: red left and right, blue in the middle square.
    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // The centre square of a 300 by 100 picture has a side of 100 and starts at (300 - 100) / 2 =
    // 100, so it covers exactly the columns 100 to 199 that are painted blue.
    for (int y = 0; y < 100; ++y) {
        for (int x = 100; x < 200; ++x) {
            wide.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    const QString path = history_->imagesDirectory() + QStringLiteral("/wide.png");
    QVERIFY(wide.save(path, "PNG"));
    save({image(path, 10)});
    open();
    clickTab(ClipTab::images);
    // A function and not a stored picture, because the QTRY checks have to grab the row again each
    // time they look.
    const auto thumbnailPixels = [this] {
        const QRect thumb = ImageRow::thumbnailRect(rowRect(0));
        return list()->viewport()->grab(thumb).toImage();
    };
    // Made off the GUI thread: the placeholder until it is ready.
    QTRY_COMPARE(QColor(thumbnailPixels().pixel(20, 20)), QColor(Qt::blue));
    const QImage shown = thumbnailPixels();
    // The centre square fills the frame: blue at its edges, no red anywhere.
    QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::blue));
    // Four pixels inside the left edge, and likewise at the right edge below. A picture squeezed
    // or shrunk into the frame as a whole would show its red sides there.
    QCOMPARE(QColor(shown.pixel(4, shown.height() / 2)), QColor(Qt::blue));
    QCOMPARE(QColor(shown.pixel(shown.width() - 5, shown.height() / 2)), QColor(Qt::blue));

    // The next build of the list looks at the file again.
    QVERIFY(QFile::remove(path));
    clickTab(ClipTab::all);
    clickTab(ClipTab::images);
    // The popup has drawn this picture before, so blue here would mean that it still used the old
    // thumbnail instead of looking at the file.
    QTRY_VERIFY(QColor(thumbnailPixels().pixel(4, 20)) != QColor(Qt::blue));
}

void PopoverTest::selectionScrollsToTheCentre() {
    std::vector<ClipItem> items;
    for (int i = 0; i < 60; ++i) {
        // Pinned, because the "all" tab stops at 20 entries while the pinned tab lists all 60,
        // enough to scroll. Entry 59 is the newest and gets row 0, so entry i is at row 59 - i.
        items.push_back(pinned(text(QStringLiteral("entry %1").arg(i), 1000 - i)));
    }
    save(items);
    open();
    key(Qt::Key_Right);
    QScrollBar* bar = list()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    for (int i = 0; i < 29; ++i) {
        key(Qt::Key_Down);
    }
    // Lets the scrolling from the 29 key presses come to rest at row 29. Otherwise the offset
    // would still be moving when it is compared before and after the next key.
    QTest::qWait(250);
    const int before = bar->value();
    key(Qt::Key_Down);
    // It animates: the offset has not jumped yet.
    QCOMPARE(bar->value(), before);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::abs(rowRect(30).center().y() - list()->viewport()->height() / 2) <= 1, 1000);
    // Waits once more and checks again: the row must stay in the centre, and not merely pass
    // through it while the animation runs on.
    QTest::qWait(150);
    QVERIFY(std::abs(rowRect(30).center().y() - list()->viewport()->height() / 2) <= 1);

    // Near the end it stops at the bottom instead of leaving empty space.
    for (int i = 0; i < 40; ++i) {
        key(Qt::Key_Down);
    }
    // 30 + 40 would be 70, but the selection stops at the last row, 59. Centring that row would
    // need an offset beyond the scroll bar's maximum, so the list ends at the maximum.
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 1000);

    // Resetting to the same index does not scroll.
    key(Qt::Key_Left);
    key(Qt::Key_Right);  // back to a fresh pinned list at the top, selection 0
    QTest::qWait(150);
    // Stands for a user who has scrolled by hand. A click on the tab that is already open and Up
    // at row 0 both set the selection to the 0 it has, and neither may pull the list back to the
    // top.
    bar->setValue(120);
    clickTab(ClipTab::pinned);
    key(Qt::Key_Up);
    QTest::qWait(150);
    QCOMPARE(bar->value(), 120);
}

void PopoverTest::followsNewSnapshotsWhileOpenKeepingSelectionAndPlace() {
    std::vector<ClipItem> items;
    for (int i = 0; i < 40; ++i) {
        items.push_back(pinned(text(QStringLiteral("entry %1").arg(i), 1000 - i)));
    }
    save(items);
    open();
    key(Qt::Key_Right);
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    QTest::qWait(250);  // any scroll animation is over
    QScrollBar* bar = list()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    // The middle, away from the top and from the selected row 2, so that a jump to either of them
    // would change the value.
    const int place = bar->maximum() / 2;
    bar->setValue(place);

    // A copy saved while the popup is open shows without reopening it; the
    // selected index and the reader's place stay.
    history_->service().saveText(pinned(text(QStringLiteral("new copy"), 1)));
    history_->settle();
    QCOMPARE(model()->rowCount(), 41);
    QCOMPARE(model()->item(0).content, QStringLiteral("new copy"));
    // The index is kept and not the entry: row 2 was entry 37, and with "new copy" on top it is
    // entry 38.
    QCOMPARE(popover_->state().selectedIndex(), 2);
    QVERIFY(model()->isSelected(2));
    QCOMPARE(bar->value(), place);

    // A commit by another process is looked for whenever the popup is shown.
    execSql(
        "INSERT INTO clip_items (content, contentType, sourceApp, isPinned, isImage, "
        "imagePath, createdAt) VALUES ('from elsewhere', 'text', NULL, 1, 0, NULL, "
        "'2024-06-01 11:59:59.500')",
        false);
    // The row was inserted without a look by the service, so showing the popup again is what has
    // to bring it in.
    popover_->hide();
    popover_->show();
    history_->settle();
    QCOMPARE(model()->item(0).content, QStringLiteral("from elsewhere"));
    QVERIFY(model()->isSelected(2));
    QCOMPARE(dismissed_, 0);
}

void PopoverTest::unreadableHistoryShowsAMessageWhileOpen() {
    save({text(QStringLiteral("fine"), 20)});
    open();
    QCOMPARE(shownContents(), QStringList{QStringLiteral("fine")});
    // Commits the row that makes the history unreadable. The service looks for it while the popup
    // is open, which must replace the list by a message and not leave the old entries standing.
    execSql(kBadRow);
    QCOMPARE(listMessage(), QStringLiteral("History unavailable"));
    auto* message = find<QLabel>(QStringLiteral("listMessage"));
    QVERIFY(message->palette().color(QPalette::WindowText).alphaF() < 1.0);  // secondary
    clickTab(ClipTab::pinned);  // every tab says so, not "No pinned items"
    QCOMPARE(listMessage(), QStringLiteral("History unavailable"));
    // With the message in front there is nothing to choose, so Return goes on to the window, as it
    // does with an empty list.
    key(Qt::Key_Return);
    QCOMPARE(host_->passedOn, QList<int>{Qt::Key_Return});
    QCOMPARE(dismissed_, 0);

    // Once the offending row is gone, the next look brings the list back and the message
    // disappears, without a new popup.
    execSql("DELETE FROM clip_items WHERE content = 'bad'");
    clickTab(ClipTab::all);
    QCOMPARE(shownContents(), QStringList{QStringLiteral("fine")});
    QCOMPARE(listMessage(), QString());
}

namespace {

// Describes the window that was active before the popup. The keystroke comes from the
// application's own table for window classes, so the data rows that name the expected key test
// that table too. The window id only has to turn up again in the recorded paste.
PasteTarget windowOfClass(const QString& windowClass) {
    PasteTarget target;
    target.window = 0x2a00007;
    target.windowClass = windowClass;
    target.keystroke = pasteKeystrokeFor(windowClass);
    return target;
}

// Returns once the runner has done everything asked of it before.
void settle(PasteRunner& runner) {
    // Asks for the active window last and waits for the answer. This relies on the runner working
    // through its requests in the order they were made: when this one is answered, an earlier
    // paste has been recorded.
    QObject context;
    bool done = false;
    runner.findActiveWindow(&context, [&done](PasteRunner::ActiveWindow) { done = true; });
    QTRY_VERIFY(done);
}

}  // namespace

// The ways of choosing an entry. All but the plain Return hold Shift and so ask for a paste after
// the copy. It is a metatype because it is a column of the table below.
enum class Choice { Return, ShiftReturn, ShiftClick, AltShiftTwo };
Q_DECLARE_METATYPE(Choice)

void PopoverTest::shiftChoicesPasteWithTheTargetsKeystroke_data() {
    QTest::addColumn<QString>("windowClass");
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedKey");  // a PasteKey, -1 for no paste
    QTest::addColumn<bool>("onPrimary");

    // The keys are stored as numbers so that -1 can stand in the same column for a row that
    // expects no paste.
    const int ctrlV = static_cast<int>(PasteKey::CtrlV);
    const int ctrlShiftV = static_cast<int>(PasteKey::CtrlShiftV);
    const int shiftInsert = static_cast<int>(PasteKey::ShiftInsert);
    QTest::newRow("editor, Shift+Return: Ctrl+V")
        << "Gedit" << Choice::ShiftReturn << "newest" << ctrlV << false;
    QTest::newRow("kitty, Shift+click: Ctrl+Shift+V")
        << "kitty" << Choice::ShiftClick << "newest" << ctrlShiftV << false;
    QTest::newRow("xterm, Shift+Return: PRIMARY too, Shift+Insert")
        << "XTerm" << Choice::ShiftReturn << "newest" << shiftInsert << true;
    QTest::newRow("urxvt, Alt+Shift+2: the second row")
        << "URxvt" << Choice::AltShiftTwo << "older" << shiftInsert << true;
    // The class is XTerm on purpose: that is where a paste would also set the primary selection,
    // so the row shows that a mere copy leaves it alone.
    QTest::newRow("Return alone only copies")
        << "XTerm" << Choice::Return << "newest" << -1 << false;
}

void PopoverTest::shiftChoicesPasteWithTheTargetsKeystroke() {
    QFETCH(QString, windowClass);
    QFETCH(Choice, choice);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedKey);
    QFETCH(bool, onPrimary);
    save({text(QStringLiteral("older"), 20), text(QStringLiteral("newest"), 10)});
    // The runner takes ownership. The plain pointer is kept to read the recorded pastes and is
    // valid as long as the runner lives.
    auto* paster = new RecordingWindowPaster(windowOfClass(windowClass));
    PasteRunner runner{std::unique_ptr<WindowPaster>(paster)};
    open(CopyBackController::kDefaultDeadline, &runner);
    // The popup asks for the active window when it opens and gets the answer later. A choice made
    // before that would not test the paste to a known target.
    QTRY_VERIFY(popover_->isPasteTargetKnown());
    QCOMPARE(popover_->pasteTarget()->windowClass, windowClass);

    switch (choice) {
        case Choice::Return:
            key(Qt::Key_Return);
            break;
        case Choice::ShiftReturn:
            key(Qt::Key_Return, Qt::ShiftModifier);
            break;
        case Choice::ShiftClick:
            QTest::mouseClick(list()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                              ClipRow::bodyRect(rowRect(0), list()->font()).center());
            break;
        case Choice::AltShiftTwo:
            key(Qt::Key_2, Qt::AltModifier | Qt::ShiftModifier);
            break;
    }
    QCOMPARE(pasteboard_->held(kMimeText), expectedText.toUtf8());
    QCOMPARE(dismissed_, 1);
    // The primary selection is set for targets that paste with Shift+Insert, such as xterm and
    // urxvt, which take it from there. For the others it must stay empty, because setting it would
    // replace what the user had selected.
    QCOMPARE(pasteboard_->primary(), onPrimary ? expectedText : QString());
    // The copy is done as soon as the key is handled, but the paste is the runner's work and may
    // come later. Without this wait an empty list of pastes would prove nothing.
    settle(runner);
    const std::vector<PasteTarget> pasted = paster->pasted();
    if (expectedKey < 0) {
        QVERIFY(pasted.empty());
    } else {
        QCOMPARE(pasted.size(), std::size_t{1});
        QCOMPARE(pasted[0].window, windowOfClass(windowClass).window);
        QCOMPARE(static_cast<int>(pasted[0].keystroke.key), expectedKey);
    }
    QVERIFY(host_->passedOn.isEmpty());
}

// A files entry goes back as files for a file manager and as their paths
// for every other program: one per line for an editor, shell words on one
// line for a terminal (nothing runs before the user presses Return).
void PopoverTest::copiedFilesGoBackAsFilesWithTheirPaths_data() {
    QTest::addColumn<QString>("windowClass");
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedKey");  // a PasteKey, -1 for no paste
    QTest::addColumn<bool>("onPrimary");

    const QString lines = QStringLiteral("/tmp/My Report.pdf\n/tmp/it's/");
    const QString words = QStringLiteral("'/tmp/My Report.pdf' '/tmp/it'\\''s/'");
    QTest::newRow("Return") << "Gedit" << Choice::Return << lines << -1 << false;
    QTest::newRow("file manager, Shift+Return: Ctrl+V")
        << "Pcmanfm" << Choice::ShiftReturn << lines << static_cast<int>(PasteKey::CtrlV) << false;
    QTest::newRow("kitty: shell words") << "kitty" << Choice::ShiftReturn << words
                                        << static_cast<int>(PasteKey::CtrlShiftV) << false;
    QTest::newRow("xterm: shell words on PRIMARY too")
        << "XTerm" << Choice::ShiftReturn << words << static_cast<int>(PasteKey::ShiftInsert)
        << true;
}

void PopoverTest::copiedFilesGoBackAsFilesWithTheirPaths() {
    QFETCH(QString, windowClass);
    QFETCH(Choice, choice);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedKey);
    QFETCH(bool, onPrimary);
    const QString uris = QStringLiteral("file:///tmp/My%20Report.pdf\nfile:///tmp/it's/");
    save({text(uris, 10, kContentTypeFiles)});
    auto* paster = new RecordingWindowPaster(windowOfClass(windowClass));
    PasteRunner runner{std::unique_ptr<WindowPaster>(paster)};
    open(CopyBackController::kDefaultDeadline, &runner);
    QTRY_VERIFY(popover_->isPasteTargetKnown());

    key(Qt::Key_Return, choice == Choice::ShiftReturn ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(dismissed_, 1);
    QCOMPARE(pasteboard_->heldTypes(),
             (QStringList{kMimeUriList, kMimeGnomeCopiedFiles, kMimeText}));
    QCOMPARE(pasteboard_->held(kMimeUriList),
             QByteArray("file:///tmp/My%20Report.pdf\r\nfile:///tmp/it's/\r\n"));
    QCOMPARE(pasteboard_->held(kMimeGnomeCopiedFiles),
             QByteArray("copy\nfile:///tmp/My%20Report.pdf\nfile:///tmp/it's/"));
    QCOMPARE(pasteboard_->held(kMimeText), expectedText.toUtf8());
    QCOMPARE(pasteboard_->primary(), onPrimary ? expectedText : QString());
    settle(runner);
    const std::vector<PasteTarget> pasted = paster->pasted();
    if (expectedKey < 0) {
        QVERIFY(pasted.empty());
    } else {
        QCOMPARE(pasted.size(), std::size_t{1});
        QCOMPARE(static_cast<int>(pasted[0].keystroke.key), expectedKey);
    }
}

void PopoverTest::shiftChoicesOfImagesAndWithoutATarget_data() {
    QTest::addColumn<bool>("withPaster");
    QTest::addColumn<QString>("windowClass");  // empty: no active window
    QTest::addColumn<QString>("whyNone");      // what the paster says then; empty: its default
    QTest::addColumn<bool>("chooseImage");
    QTest::addColumn<bool>("primarySupported");
    QTest::addColumn<PasteResult>("result");  // what the paster answers
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("line");  // on stderr, without "stashbin: " and the newline

    // The answer of the paster for the rows that test something else. Where "pasted" is false, the
    // paster must not be asked at all, so its answer plays no part there.
    const PasteResult sent{PasteResult::Outcome::Sent, {}};
    QTest::newRow("an image into an editor: Ctrl+V")
        << true << "Gedit" << QString() << true << true << sent << true << QString();
    // The image is still put on the clipboard and the popup still closes; what is left out is the
    // keystroke.
    QTest::newRow("an image into a terminal: copied only")
        << true << "Gnome-terminal" << QString() << true << true << sent << false
        << "nothing pasted: a terminal cannot paste an image";
    QTest::newRow("no window was active")
        << true << QString() << QString() << false << true << sent << false
        << "nothing pasted: no window was active when the popup opened";
    QTest::newRow("the paster says why it found no window")
        << true << QString() << "the window in front is not one to type into" << false << true
        << sent << false << "nothing pasted: the window in front is not one to type into";
    QTest::newRow("no paster") << false << "Gedit" << QString() << false << true << sent << false
                               << "nothing pasted: there is no window system to type into";
    QTest::newRow("xterm where PRIMARY cannot be set")
        << true << "XTerm" << QString() << false << false << sent << false
        << "nothing pasted: Shift+Insert in XTerm pastes the primary selection, which cannot be "
           "set here";
    // Here "pasted" is true although nothing arrives: the paster was asked, and the line on stderr
    // passes its own reason on. In the rows with a "nothing pasted" line and false, the popup side
    // decided before asking.
    QTest::newRow("the window was closed meanwhile")
        << true << "Gedit" << QString() << false << true
        << PasteResult{PasteResult::Outcome::TargetGone,
                       QStringLiteral("the window to paste into was closed")}
        << true << "nothing pasted: the window to paste into was closed";
    QTest::newRow("sent, but the window system did not confirm it")
        << true << "Gedit" << QString() << false << true
        << PasteResult{PasteResult::Outcome::SentUnconfirmed,
                       QStringLiteral("the compositor did not confirm the Ctrl+V keystroke in "
                                      "time; it may still arrive")}
        << true
        << "paste sent, not confirmed: the compositor did not confirm the Ctrl+V keystroke in "
           "time; it may still arrive";
}

void PopoverTest::shiftChoicesOfImagesAndWithoutATarget() {
    QFETCH(bool, withPaster);
    QFETCH(QString, windowClass);
    QFETCH(QString, whyNone);
    QFETCH(bool, chooseImage);
    QFETCH(bool, primarySupported);
    QFETCH(PasteResult, result);
    QFETCH(bool, pasted);
    QFETCH(QString, line);
    const QString png = writePng(QStringLiteral("shot.png"), {20, 20}, Qt::blue);
    save({image(png, 20), text(QStringLiteral("words"), 10)});
    pasteboard_->primarySupported = primarySupported;
    std::optional<PasteTarget> active;
    if (!windowClass.isEmpty()) {
        active = windowOfClass(windowClass);
    }
    auto* paster = new RecordingWindowPaster(active, result, whyNone);
    std::unique_ptr<PasteRunner> runner;
    if (withPaster) {
        runner = std::make_unique<PasteRunner>(std::unique_ptr<WindowPaster>(paster));
    } else {
        // No runner takes the paster in this row, so it is deleted here.
        delete paster;
        paster = nullptr;
    }
    open(CopyBackController::kDefaultDeadline, runner.get());
    if (runner) {
        QTRY_VERIFY(popover_->isPasteTargetKnown());
    }

    StderrCapture stderrCapture;
    if (chooseImage) {
        key(Qt::Key_Right);
        key(Qt::Key_Right);  // the images tab
    }
    key(Qt::Key_Return, Qt::ShiftModifier);
    // Holds for every row, also where no paste is possible: the copy has succeeded, and that is
    // what closes the popup.
    QTRY_COMPARE(dismissed_, 1);  // an image is checked off the GUI thread first
    if (chooseImage) {
        QCOMPARE(pasteboard_->held(kMimePng), fileBytes(png));
    } else {
        QCOMPARE(pasteboard_->held(kMimeText), QByteArray("words"));
    }
    if (runner) {
        settle(*runner);
        QCOMPARE(paster->pasted().size(), std::size_t{pasted ? 1u : 0u});
    }
    const QString written = stderrCapture.take();
    // Compares all that was printed, so an extra line fails the test, and so does any line at all
    // in the row where the paste simply works.
    QCOMPARE(written, line.isEmpty() ? QString() : QStringLiteral("stashbin: %1\n").arg(line));
}

void PopoverTest::refusedWriteCopiesNothingAndStaysOpen_data() {
    QTest::addColumn<QString>("entry");  // "whole", "cut" (read whole first) or "image"
    QTest::addColumn<bool>("shift");
    QTest::newRow("a whole text") << QStringLiteral("whole") << false;
    QTest::newRow("a cut text, read whole first") << QStringLiteral("cut") << false;
    QTest::newRow("an image") << QStringLiteral("image") << false;
    QTest::newRow("Shift+Return: nothing pasted either") << QStringLiteral("whole") << true;
}

// The pasteboard refuses the write (the clipboard cannot be set: the Wayland
// connection broke): said in one line, the popup stays open, no paste.
void PopoverTest::refusedWriteCopiesNothingAndStaysOpen() {
    QFETCH(QString, entry);
    QFETCH(bool, shift);
    const QString png = writePng(QStringLiteral("refused.png"), {16, 16}, Qt::green);
    const QString cut =
        QString(ClipboardStore::kPreviewLength, QLatin1Char('z')) + QStringLiteral("tail");
    // "whole" (10) is at row 0 and the cut text (20) at row 1, which one Down reaches. The image
    // is in the images tab. So the three kinds of entry take their different ways to the
    // clipboard, and each of them meets the refusal.
    save({image(png, 30), text(cut, 20), text(QStringLiteral("whole"), 10)});
    auto* paster = new RecordingWindowPaster(windowOfClass(QStringLiteral("Gedit")));
    PasteRunner runner{std::unique_ptr<WindowPaster>(paster)};
    open(CopyBackController::kDefaultDeadline, &runner);
    QTRY_VERIFY(popover_->isPasteTargetKnown());
    // Refused only from here on, when the popup is open and knows its target, so nothing but the
    // write can be the reason that no paste follows.
    pasteboard_->writable = false;
    const int writes = pasteboard_->writes();

    StderrCapture stderrLines;
    if (entry == QStringLiteral("image")) {
        key(Qt::Key_Right);
        key(Qt::Key_Right);  // the images tab
    } else if (entry == QStringLiteral("cut")) {
        key(Qt::Key_Down);
    }
    key(Qt::Key_Return, shift ? Qt::ShiftModifier : Qt::NoModifier);
    QTRY_VERIFY(!popover_->isCopyPending());
    // A cut text is read from the store first, and a paste would go through the runner. Both are
    // given time to finish before the test claims that nothing happened.
    history_->settle();
    settle(runner);
    QCOMPARE(dismissed_, 0);  // stays open for another choice
    QCOMPARE(pasteboard_->writes(), writes);
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("before"));
    QVERIFY(paster->pasted().empty());
    QCOMPARE(stderrLines.take(),
             QStringLiteral("stashbin: nothing copied: the clipboard cannot be set\n"));
}

void PopoverTest::altNumberKeysChooseTheListedRows() {
    save({text(QStringLiteral("apple"), 30), text(QStringLiteral("banana"), 20),
          text(QStringLiteral("cherry"), 10)});
    open();
    // The numbers count rows from 1: by age the list is "cherry", "banana", "apple", so Alt+2 is
    // row 1, "banana".
    key(Qt::Key_2, Qt::AltModifier);
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("banana"));
    QCOMPARE(dismissed_, 1);

    // A number past the list chooses nothing, and is not passed on either.
    key(Qt::Key_9, Qt::AltModifier);
    // There are three rows, so 4 is the first number without one. It tests the limit more closely
    // than the 9 before it.
    key(Qt::Key_4, Qt::AltModifier);
    QCOMPARE(dismissed_, 1);
    QVERIFY(host_->passedOn.isEmpty());

    // The numbers follow the list as it is shown: filtered from the field,
    // and in another tab.
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("rr"));
    QCOMPARE(shownContents(), QStringList{QStringLiteral("cherry")});
    key(Qt::Key_1, Qt::AltModifier);
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("cherry"));
    QCOMPARE(dismissed_, 2);
    QCOMPARE(field->text(), QStringLiteral("rr"));  // the key typed nothing
    clickTab(ClipTab::pinned);
    key(Qt::Key_1, Qt::AltModifier);
    QCOMPARE(dismissed_, 2);

    // Without Alt a digit is no choice: it is typed.
    clickTab(ClipTab::all);
    field->clear();
    // Takes the focus out of the field, so the digit has to go through the popup's key handler,
    // which also deals with Alt and a number.
    find<QWidget>(QStringLiteral("keyHandler"))->setFocus();
    key(Qt::Key_1);
    QCOMPARE(dismissed_, 2);
    QCOMPARE(field->text(), QStringLiteral("1"));
}

void PopoverTest::numbersShowOnlyWhileAltIsHeld() {
    std::vector<ClipItem> items;
    // Eleven entries, so that there are rows beyond the ninth, which must stay without a number.
    for (int i = 0; i < 11; ++i) {
        items.push_back(text(QStringLiteral("entry %1").arg(i), 100 - i));
    }
    save(items);
    open();
    QVERIFY(!popover_->showsNumbers());
    // Grabs the row as it is painted. Comparing pictures shows whether a number is drawn without
    // saying how it looks.
    const auto rowImage = [this](int row) {
        return list()->viewport()->grab(rowRect(row)).toImage();
    };
    const QImage firstPlain = rowImage(0);
    const QImage ninthPlain = rowImage(8);
    const QImage tenthPlain = rowImage(9);

    // A press without a release, unlike key(), so that Alt stays held while the rows are compared.
    QTest::keyPress(host_->windowHandle(), Qt::Key_Alt, Qt::AltModifier);
    QVERIFY(popover_->showsNumbers());
    QVERIFY(rowImage(0) != firstPlain);
    QVERIFY(rowImage(8) != ninthPlain);
    QCOMPARE(rowImage(9), tenthPlain);  // only the first nine are numbered
    QTest::keyRelease(host_->windowHandle(), Qt::Key_Alt, Qt::NoModifier);
    QVERIFY(!popover_->showsNumbers());
    QCOMPARE(rowImage(0), firstPlain);

    // The keyboard goes elsewhere while Alt is held: the release never comes.
    QTest::keyPress(host_->windowHandle(), Qt::Key_Alt, Qt::AltModifier);
    QVERIFY(popover_->showsNumbers());
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    // Losing the keyboard must clear the numbers just as a release does; otherwise they would
    // still be there when the popup gets the focus back.
    QTRY_VERIFY(!popover_->showsNumbers());
}

void PopoverTest::searchListsOlderMatchesBelowALine() {
    std::vector<ClipItem> items;
    for (int i = 0; i < 24; ++i) {  // oldest first: 0 to 3 are beyond the list
        items.push_back(text(QStringLiteral("entry %1").arg(i), 1000 - i));
    }
    // Entries 1 and 2 lie beyond the 20 that the popup lists (entries 23 to 4), entry 22 is among
    // them. The search therefore has to join one listed match with two from the store.
    items[1].content += QStringLiteral(" needle");
    items[2].content += QStringLiteral(" needle");
    items[22].content += QStringLiteral(" needle");
    save(items);
    open();

    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("needle"));
    // The listed match is there at once, the older ones follow when the store has answered, hence
    // the repeated check. They are appended below, newest first, so the rows are entries 22, 2 and
    // 1.
    QTRY_COMPARE(shownContents(),
                 (QStringList{items[22].content, items[2].content, items[1].content}));
    QVERIFY(!model()->startsOlder(0));
    // Only the first of the older rows carries the mark, since it says where the line is drawn and
    // not which rows are old.
    QVERIFY(model()->startsOlder(1));
    QVERIFY(!model()->startsOlder(2));
    // The line is painted along the top of the first older row.
    // (The line is translucent: told apart from the row's own background.)
    const QImage painted = list()->viewport()->grab().toImage();
    const int x = rowRect(1).center().x();
    // Compares the pixel at the top of the row with the one two pixels below it. They differ where
    // a line is painted and are equal in a row with a plain background.
    const auto lineAt = [&painted, x](const QRect& row) {
        return painted.pixel(x, row.top()) != painted.pixel(x, row.top() + 2);
    };
    QVERIFY(lineAt(rowRect(1)));
    QVERIFY(!lineAt(rowRect(2)));

    // Keys reach them as any row: the next opening gives the keys back to the
    // list, with the search as it is.
    popover_->focusKeyHandler();
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    QVERIFY(model()->isSelected(2));
    key(Qt::Key_Return);
    QCOMPARE(pasteboard_->held(kMimeText), items[1].content.toUtf8());
    // And so does the mouse.
    clickRowAt(rowRect(1).center());
    QCOMPARE(pasteboard_->held(kMimeText), items[2].content.toUtf8());
    QCOMPARE(dismissed_, 2);

    // A new keystroke drops them at once; clearing the search too.
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClick(field, Qt::Key_Backspace);
    // Checked without waiting: the search is now "needl", and the older matches found for "needle"
    // must not be shown for it, although they would fit. The next line waits for the new answer.
    QCOMPARE(shownContents(), QStringList{items[22].content});
    QTRY_COMPARE(model()->rowCount(), 3);
    QTest::mouseClick(find<QWidget>(QStringLiteral("clearSearchButton")), Qt::LeftButton);
    QCOMPARE(model()->rowCount(), 20);
    // Gives a late answer to the old search the time to arrive. It must be dropped, or older rows
    // would appear in a list without a search.
    history_->settle();
    QCOMPARE(model()->rowCount(), 20);
    for (int row = 0; row < 20; ++row) {
        QVERIFY(!model()->startsOlder(row));
    }
}

void PopoverTest::typingSearchesWithoutAClick() {
    save({text(QStringLiteral("alpha"), 40), text(QStringLiteral("beta"), 30),
          text(QStringLiteral("Alphabet"), 20)});
    open();
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    QWidget* keyHandler = find<QWidget>(QStringLiteral("keyHandler"));

    // The letters go into the field, which shows them, and filter the list
    // as if typed there; the keys stay with the list.
    type(QStringLiteral("alp"));
    QCOMPARE(field->text(), QStringLiteral("alp"));
    QCOMPARE(popover_->state().searchText(), QStringLiteral("alp"));
    QCOMPARE(shownContents(), (QStringList{QStringLiteral("Alphabet"), QStringLiteral("alpha")}));
    QVERIFY(find<QWidget>(QStringLiteral("clearSearchButton"))->isVisible());
    QCOMPARE(QApplication::focusWidget(), keyHandler);

    // Left and Right switch tabs as before, the search kept; Up, Down and
    // Return act on the filtered list.
    key(Qt::Key_Right);
    QCOMPARE(popover_->state().currentTab(), ClipTab::pinned);
    QCOMPARE(listMessage(), QStringLiteral("No results"));
    key(Qt::Key_Left);
    QCOMPARE(field->text(), QStringLiteral("alp"));
    // The list has two rows, so the second Down has nowhere to go and the selection ends at 1,
    // which is "alpha" (40) below "Alphabet" (20).
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    QVERIFY(model()->isSelected(1));
    QVERIFY(host_->passedOn.isEmpty());
    key(Qt::Key_Return);
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("alpha"));
    QCOMPARE(dismissed_, 1);
    QVERIFY(host_->passedOn.isEmpty());
}

void PopoverTest::backspaceEditsTheTypedSearch_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("cursorMoved");  // by a click and Left in the field, before
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("expected");
    QTest::newRow("the last character") << "be ta" << false << int(Qt::NoModifier) << "be t";
    QTest::newRow("Shift: the same") << "be ta" << false << int(Qt::ShiftModifier) << "be t";
    // Removes "ta" and keeps the space before it, the way a line edit deletes a word.
    QTest::newRow("Ctrl: the last word") << "be ta" << false << int(Qt::ControlModifier) << "be ";
    QTest::newRow("the last, wherever the cursor was left")
        << "be ta" << true << int(Qt::NoModifier) << "be t";
    QTest::newRow("an empty search stays empty") << "" << false << int(Qt::NoModifier) << "";
}

void PopoverTest::backspaceEditsTheTypedSearch() {
    QFETCH(QString, typed);
    QFETCH(bool, cursorMoved);
    QFETCH(int, modifiers);
    QFETCH(QString, expected);
    // Both "be t" and "be " match two of the entries, and the empty search matches all three, so
    // the list shows whether it followed the edit. The typed text has a space in it, which must be
    // typed and not act as a button press.
    save({text(QStringLiteral("be tall"), 30), text(QStringLiteral("be there"), 20),
          text(QStringLiteral("alpha"), 10)});
    open();
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    type(typed);
    if (cursorMoved) {
        // Leaves the cursor two places before the end. With the focus back on the key handler,
        // Backspace must still take the last character and not the one before the cursor.
        QTest::mouseClick(field, Qt::LeftButton);
        key(Qt::Key_Left);
        key(Qt::Key_Left);
        popover_->focusKeyHandler();  // as at the next showing
    }
    key(Qt::Key_Backspace, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(field->text(), expected);
    QCOMPARE(popover_->state().searchText(), expected);
    // Worked out from the expected search text, in the order of the list: newest first, with
    // "alpha" (10) on top.
    QStringList matching;
    for (const QString& entry :
         {QStringLiteral("alpha"), QStringLiteral("be there"), QStringLiteral("be tall")}) {
        if (entry.contains(expected)) {
            matching << entry;
        }
    }
    QCOMPARE(shownContents(), matching);
    QCOMPARE(QApplication::focusWidget(), find<QWidget>(QStringLiteral("keyHandler")));
    QVERIFY(host_->passedOn.isEmpty());
}

// The ways to reach the second older match. The one with Shift must also paste, the others only
// copy.
enum class OlderChoice { DownReturn, AltThree, DownShiftReturn, Click };
Q_DECLARE_METATYPE(OlderChoice)

void PopoverTest::keysChooseAnOlderMatchOfATypedSearch_data() {
    QTest::addColumn<bool>("clickField");
    QTest::addColumn<OlderChoice>("choice");
    // Every choice is tried with the focus on the key handler and with the focus in the field,
    // since the keys are received by different widgets in the two cases.
    for (const bool clickField : {false, true}) {
        const char* where = clickField ? "clicked field" : "typed";
        QTest::addRow("%s, Down Down Return", where) << clickField << OlderChoice::DownReturn;
        QTest::addRow("%s, Alt+3", where) << clickField << OlderChoice::AltThree;
        QTest::addRow("%s, Down Down Shift+Return: pasted", where)
            << clickField << OlderChoice::DownShiftReturn;
        QTest::addRow("%s, a click on the row", where) << clickField << OlderChoice::Click;
    }
}

void PopoverTest::keysChooseAnOlderMatchOfATypedSearch() {
    QFETCH(bool, clickField);
    QFETCH(OlderChoice, choice);
    std::vector<ClipItem> items;
    for (int i = 0; i < 24; ++i) {  // oldest first: 0 to 3 are beyond the list
        items.push_back(text(QStringLiteral("entry %1").arg(i), 1000 - i));
    }
    // The older match chosen is longer than its preview: read whole first.
    items[1].content = QStringLiteral("entry 1 needle ") +
                       QString(ClipboardStore::kPreviewLength, QLatin1Char('x')) +
                       QStringLiteral("tail");
    items[2].content += QStringLiteral(" needle");
    items[22].content += QStringLiteral(" needle");
    save(items);
    auto* paster = new RecordingWindowPaster(windowOfClass(QStringLiteral("Gedit")));
    PasteRunner runner{std::unique_ptr<WindowPaster>(paster)};
    open(CopyBackController::kDefaultDeadline, &runner);
    QTRY_VERIFY(popover_->isPasteTargetKnown());

    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    if (clickField) {
        QTest::mouseClick(field, Qt::LeftButton);
    }
    type(QStringLiteral("needle"));
    // One listed match and two older ones. The test must wait for the latter, because row 2, which
    // it chooses below, does not exist before they arrive.
    QTRY_COMPARE(model()->rowCount(), 3);
    QVERIFY(model()->startsOlder(1));
    switch (choice) {
        case OlderChoice::DownReturn:
        case OlderChoice::DownShiftReturn:
            key(Qt::Key_Down);
            key(Qt::Key_Down);
            QVERIFY(model()->isSelected(2));  // below the line
            key(Qt::Key_Return,
                choice == OlderChoice::DownShiftReturn ? Qt::ShiftModifier : Qt::NoModifier);
            break;
        case OlderChoice::AltThree:
            // The numbers go on across the line: Alt+3 is row 2, the same entry that two Downs
            // select.
            key(Qt::Key_3, Qt::AltModifier);
            break;
        case OlderChoice::Click:
            clickRowAt(ClipRow::bodyRect(rowRect(2), list()->font()).center());
            break;
    }
    // The text is longer than a preview, so the popup closes only after it was read from the
    // store, and the next check sees the complete text and not the preview.
    QTRY_COMPARE(dismissed_, 1);
    QCOMPARE(pasteboard_->held(kMimeText), items[1].content.toUtf8());
    settle(runner);
    QCOMPARE(paster->pasted().size(),
             std::size_t{choice == OlderChoice::DownShiftReturn ? 1u : 0u});
    QCOMPARE(field->text(), QStringLiteral("needle"));
    QCOMPARE(QApplication::focusWidget() == field, clickField);
    QVERIFY(host_->passedOn.isEmpty());
}

void PopoverTest::altPAndAltDeleteEditTheSelectedEntry_data() {
    QTest::addColumn<bool>("clickField");
    QTest::addColumn<ClipTab>("tab");
    QTest::addColumn<int>("altKey");
    QTest::addColumn<QStringList>("all");
    // The columns "all", "pinned" and "images" give the contents expected after the key. Before
    // it, they are c, b, a, then the pinned image alone, then one image.
    QTest::addColumn<QStringList>("pinned");
    QTest::addColumn<int>("images");

    const QStringList everyText{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")};
    const QStringList justTheImage{kImageLabel};
    // After pinning, "b" (20) is listed above the image (40), as the pinned tab is ordered by age
    // too.
    const QStringList bothPinned{QStringLiteral("b"), kImageLabel};
    const QStringList withoutB{QStringLiteral("c"), QStringLiteral("a")};
    for (const bool clickField : {false, true}) {
        const char* where = clickField ? "clicked field" : "key handler";
        QTest::addRow("%s, Alt+P pins", where)
            << clickField << ClipTab::all << int(Qt::Key_P) << everyText << bothPinned << 1;
        QTest::addRow("%s, Alt+Delete deletes", where)
            << clickField << ClipTab::all << int(Qt::Key_Delete) << withoutB << justTheImage << 1;
    }
    // The pinned tab shows an image in a row with a star and a menu; the
    // images tab's rows have neither.
    QTest::newRow("Alt+P unpins a pinned image")
        << false << ClipTab::pinned << int(Qt::Key_P) << everyText << QStringList() << 1;
    QTest::newRow("Alt+Delete deletes a pinned image")
        << false << ClipTab::pinned << int(Qt::Key_Delete) << everyText << QStringList() << 0;
    QTest::newRow("Alt+P in the images tab: nothing")
        << false << ClipTab::images << int(Qt::Key_P) << everyText << justTheImage << 1;
    QTest::newRow("Alt+Delete in the images tab: nothing")
        << false << ClipTab::images << int(Qt::Key_Delete) << everyText << justTheImage << 1;
}

void PopoverTest::altPAndAltDeleteEditTheSelectedEntry() {
    QFETCH(bool, clickField);
    QFETCH(ClipTab, tab);
    QFETCH(int, altKey);
    QFETCH(QStringList, all);
    QFETCH(QStringList, pinned);
    QFETCH(int, images);
    const QString png = writePng(QStringLiteral("pinned.png"), {8, 8}, Qt::red);
    // The full name is needed because the column fetched above is also called "pinned" and hides
    // the function of that name.
    save({testing::pinned(image(png, 40)), text(QStringLiteral("a"), 30),
          text(QStringLiteral("b"), 20), text(QStringLiteral("c"), 10)});
    open();
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    if (clickField) {
        QTest::mouseClick(field, Qt::LeftButton);
    }
    clickTab(tab);
    // Down selects "b" in the "all" tab; in the other two tabs the image is at row 0, where the
    // selection starts.
    const std::int64_t selected = tab == ClipTab::all ? 1 : 0;  // "b" in All
    if (tab == ClipTab::all) {
        key(Qt::Key_Down);
    }
    key(static_cast<Qt::Key>(altKey), Qt::AltModifier);
    history_->settle();

    const auto contentsOf = [](const std::vector<ClipItem>& items) {
        QStringList out;
        for (const ClipItem& item : items) {
            out << item.content;
        }
        return out;
    };
    // Held as a shared pointer to a constant snapshot, so the lists compared below belong together
    // and stay valid even if the service publishes a new one.
    const std::shared_ptr<const HistorySnapshot> snapshot = history_->service().snapshot();
    QCOMPARE(contentsOf(snapshot->all), all);
    QCOMPARE(contentsOf(snapshot->pinned), pinned);
    QCOMPARE(snapshot->images.size(), std::size_t(images));
    // The list shows it, the selection stays, the popup stays open and
    // nothing was typed.
    QCOMPARE(shownContents(), contentsOf(snapshot->items(tab)));
    // The index stays although the rows change: after "b" is deleted, 1 points at "a", and in the
    // pinned tab it stays 0 even when the list has become empty.
    QCOMPARE(popover_->state().selectedIndex(), selected);
    QCOMPARE(field->text(), QString());
    QCOMPARE(QApplication::focusWidget() == field, clickField);
    QCOMPARE(dismissed_, 0);
    QVERIFY(host_->passedOn.isEmpty());
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("before"));
}

// The two keys that close the popup. They are recognised in different ways: Escape by its key, the
// hotkey by the function given to the window.
enum class CloseKey { Escape, Hotkey };
Q_DECLARE_METATYPE(CloseKey)
Q_DECLARE_METATYPE(PopoverWindow::Focus)

void PopoverTest::escapeAndTheHotkeyCloseThePopupWhileTyping_data() {
    QTest::addColumn<PopoverWindow::Focus>("focus");
    QTest::addColumn<bool>("clickField");
    QTest::addColumn<CloseKey>("closeKey");
    // Builds all eight combinations: two ways of getting the keyboard, two places of the focus and
    // two keys.
    for (const auto focus : {PopoverWindow::Focus::Grab, PopoverWindow::Focus::Activate}) {
        for (const bool clickField : {false, true}) {
            for (const auto closeKey : {CloseKey::Escape, CloseKey::Hotkey}) {
                QTest::addRow("%s, %s, %s",
                              focus == PopoverWindow::Focus::Grab ? "grab" : "activated",
                              clickField ? "clicked field" : "typed",
                              closeKey == CloseKey::Escape ? "Escape" : "hotkey")
                    << focus << clickField << closeKey;
            }
        }
    }
}

// In the window the application shows it in, typed text keeps neither
// Escape nor the hotkey from closing the popup.
void PopoverTest::escapeAndTheHotkeyCloseThePopupWhileTyping() {
    QFETCH(PopoverWindow::Focus, focus);
    QFETCH(bool, clickField);
    QFETCH(CloseKey, closeKey);
    save({text(QStringLiteral("alpha"), 20), text(QStringLiteral("beta"), 10)});
    PopoverWindow window(
        [](const QKeyEvent& event) {
            // The modifiers are compared as a whole, so V with Meta alone, or with Ctrl in
            // addition, is not the hotkey and would be treated like any other key.
            return event.key() == Qt::Key_V &&
                   event.modifiers() == (Qt::MetaModifier | Qt::ShiftModifier);
        },
        focus);
    auto content = std::make_unique<MainPopover>(
        history_->service(), *pasteboard_, [&window] { window.close(); }, [] { return kNow; });
    // The window takes the popup over in the next step, so the test keeps a pointer that turns
    // null by itself when the popup is deleted. That is how the end of the test can check the
    // deletion.
    const QPointer<MainPopover> popover = content.get();
    window.prepare(std::move(content));
    window.open(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Being exposed is enough for the window that grabs the keyboard. Only the mode that asks for
    // activation is expected to become the active window, and waiting for that in the other mode
    // could fail.
    if (focus == PopoverWindow::Focus::Activate) {
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    history_->settle();
    auto* field = popover->findChild<QLineEdit*>(QStringLiteral("searchField"));
    if (clickField) {
        QTest::mouseClick(field, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), field);
    }
    type(QStringLiteral("alp"), window.windowHandle());
    QCOMPARE(field->text(), QStringLiteral("alp"));
    // "alp" leaves only "alpha", which shows that the typed letters reached the search in this
    // window as well, before the closing key is tried.
    QCOMPARE(popover->findChild<QListView*>(QStringLiteral("clipList"))->model()->rowCount(), 1);
    QVERIFY(window.isVisible());

    if (closeKey == CloseKey::Escape) {
        QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    } else {
        QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::MetaModifier | Qt::ShiftModifier);
    }
    QTRY_VERIFY(!window.isVisible());
    // Objects given to deleteLater() are deleted only when such events are handled. Sending them
    // here makes sure that this has happened before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(popover.isNull());
    QCOMPARE(pasteboard_->held(kMimeText), QByteArray("before"));
}

// Supplies main() with a QApplication, which widgets need. The include after it brings in the moc
// code of PopoverTest, necessary because a class with Q_OBJECT is defined in a source file and not
// in a header.
QTEST_MAIN(PopoverTest)
#include "MainPopoverTest.moc"
