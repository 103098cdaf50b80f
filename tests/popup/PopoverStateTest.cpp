#include "ClipboardStore.h"
#include "HistoryService.h"
#include "PopoverState.h"
#include "SampleItems.h"
#include "TestHistory.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace stashbin {
namespace {

using testing::image;
using testing::kBadRow;
using testing::kNow;
using testing::pinned;
using testing::TestHistory;
using testing::text;

std::vector<QString> contents(const std::vector<ClipItem>& items) {
    std::vector<QString> out;
    for (const ClipItem& item : items) {
        out.push_back(item.content);
    }
    return out;
}

class PopoverStateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    void save(const std::vector<ClipItem>& items) { history_.save(items); }
    // Commits `sql` as another process would, then has the service look.
    void execSql(const char* sql) {
        EXPECT_EQ(history_.execSql(sql), "");
        history_.refresh();
    }

    QTemporaryDir dir_;
    TestHistory history_{dir_.path() + QStringLiteral("/data")};
    PopoverState state_{history_.service()};
};

TEST_F(PopoverStateTest, StartsFreshAndEmpty) {
    EXPECT_EQ(state_.searchText(), QString());
    EXPECT_EQ(state_.selectedIndex(), 0);
    EXPECT_EQ(state_.currentTab(), ClipTab::all);
    EXPECT_FALSE(state_.isUnavailable());

    for (ClipTab tab : kAllClipTabs) {
        state_.pressTab(tab);
        EXPECT_TRUE(state_.currentItems().empty());
        EXPECT_EQ(state_.emptyMessage(), tabEmptyMessage(tab));
    }
    EXPECT_EQ(tabEmptyMessage(ClipTab::all), QStringLiteral("No clips yet"));
    EXPECT_EQ(tabEmptyMessage(ClipTab::pinned), QStringLiteral("No pinned items — ☆ star to pin"));
    EXPECT_EQ(tabEmptyMessage(ClipTab::images), QStringLiteral("No images copied yet"));
    state_.editSearchText(QStringLiteral("x"));
    EXPECT_EQ(state_.emptyMessage(), QStringLiteral("No results"));
}

TEST_F(PopoverStateTest, TransitionTable) {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20),
          text(QStringLiteral("c"), 10)});
    QSignalSpy changed(&state_, &PopoverState::changed);
    QSignalSpy moved(&state_, &PopoverState::selectionMoved);

    ASSERT_TRUE(state_.handleKey({Qt::Key_Down}).consumed);
    ASSERT_TRUE(state_.handleKey({Qt::Key_Down}).consumed);
    EXPECT_EQ(state_.selectedIndex(), 2);
    EXPECT_EQ(moved.count(), 2);

    // Tab button: that tab, selection 0, search kept.
    state_.editSearchText(QStringLiteral("q"));
    state_.handleKey({Qt::Key_Down});  // no effect on an empty result
    state_.clearSearch();
    state_.handleKey({Qt::Key_Down});
    EXPECT_EQ(state_.selectedIndex(), 1);
    state_.editSearchText(QStringLiteral("b"));
    EXPECT_EQ(state_.selectedIndex(), 0);
    state_.pressTab(ClipTab::pinned);
    EXPECT_EQ(state_.searchText(), QStringLiteral("b"));
    EXPECT_EQ(state_.currentTab(), ClipTab::pinned);
    state_.clearSearch();
    EXPECT_EQ(state_.searchText(), QString());

    // Clear history: selection 0, tab and search kept; the list
    // empties with the service's next snapshot.
    state_.pressTab(ClipTab::all);
    state_.handleKey({Qt::Key_Down});
    state_.editSearchText(QString());  // the field emptied by hand
    state_.handleKey({Qt::Key_Down});
    ASSERT_EQ(state_.selectedIndex(), 1);
    state_.clearHistory();
    EXPECT_EQ(state_.selectedIndex(), 0);
    EXPECT_EQ(state_.currentTab(), ClipTab::all);
    history_.settle();
    EXPECT_TRUE(state_.currentItems().empty());

    // Every write announces a rebuild; a reset to the same index moves nothing.
    moved.clear();
    changed.clear();
    state_.pressTab(ClipTab::all);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(moved.count(), 0);
}

TEST_F(PopoverStateTest, RowActionsKeepTheSelection) {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20),
          text(QStringLiteral("c"), 10)});
    state_.handleKey({Qt::Key_Down});
    state_.handleKey({Qt::Key_Down});
    const ClipItem oldest = state_.currentItems().back();

    EXPECT_TRUE(state_.togglePin(oldest));
    EXPECT_EQ(state_.selectedIndex(), 2);
    history_.settle();
    EXPECT_TRUE(state_.currentItems().back().isPinned);
    EXPECT_EQ(state_.selectedIndex(), 2);
    state_.pressTab(ClipTab::pinned);
    EXPECT_EQ(contents(state_.currentItems()), std::vector<QString>{QStringLiteral("a")});
    state_.pressTab(ClipTab::all);

    // An entry that was never stored changes nothing.
    EXPECT_FALSE(state_.togglePin(text(QStringLiteral("z"), 0)));
    EXPECT_FALSE(state_.deleteItem(text(QStringLiteral("z"), 0)));

    // Deleting under the selection leaves it past the end.
    state_.handleKey({Qt::Key_Down});
    state_.handleKey({Qt::Key_Down});
    EXPECT_TRUE(state_.deleteItem(state_.currentItems()[2]));
    EXPECT_TRUE(state_.deleteItem(state_.currentItems()[1]));
    history_.settle();
    EXPECT_EQ(state_.selectedIndex(), 2);
    EXPECT_EQ(contents(state_.currentItems()), std::vector<QString>{QStringLiteral("c")});
}

TEST_F(PopoverStateTest, SearchFiltersContentCaseInsensitively) {
    ClipItem fromApp = text(QStringLiteral("plain words"), 50);
    fromApp.sourceApp = QStringLiteral("Firefox");
    save({fromApp, text(QStringLiteral("Hello World"), 40),
          text(QStringLiteral("https://example.com/École"), 30, kContentTypeUrl),
          text(QStringLiteral("nospace"), 20), text(QStringLiteral("HELLO again"), 10)});

    const auto search = [this](const QString& needle) {
        state_.editSearchText(needle);
        return contents(state_.currentItems());
    };
    EXPECT_EQ(search(QStringLiteral("hello")),
              (std::vector<QString>{QStringLiteral("HELLO again"), QStringLiteral("Hello World")}));
    EXPECT_EQ(search(QStringLiteral("éCOLE")),
              std::vector<QString>{QStringLiteral("https://example.com/École")});
    EXPECT_EQ(search(QStringLiteral("LO WO")), std::vector<QString>{QStringLiteral("Hello World")});
    // A single space is not trimmed away.
    EXPECT_EQ(search(QStringLiteral(" ")),
              (std::vector<QString>{QStringLiteral("HELLO again"), QStringLiteral("Hello World"),
                                    QStringLiteral("plain words")}));
    // Only the content is searched: not the source application nor the type.
    EXPECT_TRUE(search(QStringLiteral("firefox")).empty());
    EXPECT_TRUE(search(QStringLiteral("url")).empty());
    // Said once the search of the whole history has answered too.
    EXPECT_EQ(state_.emptyMessage(), QString());
    history_.settle();
    EXPECT_EQ(state_.emptyMessage(), QStringLiteral("No results"));
}

// Copied files are found by their paths as the user reads them (decoded),
// names and folders alike, both among the listed rows and in the older
// history; never by the encoded URI.
TEST_F(PopoverStateTest, SearchFindsCopiedFilesByNameAndFolder) {
    std::vector<ClipItem> items;
    items.push_back(
        text(QStringLiteral("file:///home/u/Old%20Scans/receipt.png"), 1000, kContentTypeFiles));
    for (int i = 0; i < 20; ++i) {
        items.push_back(text(QStringLiteral("hay %1").arg(i), 900 - i));
    }
    items.push_back(text(QStringLiteral("file:///home/u/Documents/My%20Report.pdf\n"
                                        "file:///home/u/Documents/notes.txt"),
                         10, kContentTypeFiles));
    save(items);
    const QString& report = items.back().content;
    const QString& receipt = items.front().content;
    const auto search = [this](const QString& needle) {
        state_.editSearchText(needle);
        history_.settle();
        return contents(state_.currentItems());
    };
    EXPECT_EQ(search(QStringLiteral("report")), std::vector<QString>{report});
    EXPECT_EQ(search(QStringLiteral("my report.PDF")), std::vector<QString>{report});
    EXPECT_EQ(search(QStringLiteral("NOTES")), std::vector<QString>{report});
    EXPECT_EQ(search(QStringLiteral("documents/")), std::vector<QString>{report});
    EXPECT_TRUE(search(QStringLiteral("%20")).empty());
    EXPECT_TRUE(search(QStringLiteral("file:")).empty());
    EXPECT_EQ(search(QStringLiteral("old scans")), std::vector<QString>{receipt});
    EXPECT_EQ(search(QStringLiteral("/home/u/")), (std::vector<QString>{report, receipt}));
}

// At once, before the older matches of the whole history arrive, a search
// filters the rows the tab lists.
TEST_F(PopoverStateTest, SearchFiltersTheTabsWindowAtOnce) {
    std::vector<ClipItem> items;
    items.push_back(text(QStringLiteral("needle, but old"), 1000));
    for (int i = 0; i < 20; ++i) {
        items.push_back(text(QStringLiteral("hay %1").arg(i), 900 - i));
    }
    const QString png = dir_.path() + QStringLiteral("/a.png");
    items.push_back(image(png, 10));
    items.push_back(image(png, 5));
    save(items);

    state_.editSearchText(QStringLiteral("needle"));
    EXPECT_TRUE(state_.currentItems().empty());
    state_.editSearchText(QStringLiteral("hay"));
    EXPECT_EQ(state_.currentItems().size(), 20u);

    // Every image has the same content: a search keeps all of them or none.
    state_.pressTab(ClipTab::images);
    EXPECT_EQ(state_.currentItems().size(), 0u);
    state_.editSearchText(QStringLiteral("imAGE"));
    EXPECT_EQ(state_.currentItems().size(), 2u);
}

// Below the listed matches of the All tab come the older ones from the whole
// history, once the service has found them; keys reach them as any row.
TEST_F(PopoverStateTest, SearchInAllAddsTheOlderMatchesBelowTheListedOnes) {
    std::vector<ClipItem> items;
    for (int i = 0; i < 30; ++i) {  // oldest first: 0 to 9 are beyond the list
        items.push_back(text(QStringLiteral("entry %1").arg(i), 1000 - i));
    }
    items[3].content += QStringLiteral(" needle");
    items[7].content += QStringLiteral(" NEEDLE");
    items[25].content += QStringLiteral(" Needle");
    save(items);
    const auto shown = [this] { return contents(state_.currentItems()); };

    state_.editSearchText(QStringLiteral("needle"));
    EXPECT_EQ(shown(), std::vector<QString>{items[25].content});
    EXPECT_FALSE(state_.olderStart());
    history_.settle();
    EXPECT_EQ(shown(),
              (std::vector<QString>{items[25].content, items[7].content, items[3].content}));
    EXPECT_EQ(state_.olderStart(), 1u);
    state_.handleKey({Qt::Key_Down});
    state_.handleKey({Qt::Key_Down});
    const KeyDecision decision = state_.handleKey({Qt::Key_Return});
    ASSERT_TRUE(decision.chosen);
    EXPECT_EQ(decision.chosen->content, items[3].content);
    EXPECT_TRUE(decision.chosen->id);

    // The other tabs have none; back in All they are looked for again.
    state_.pressTab(ClipTab::pinned);
    EXPECT_TRUE(shown().empty());
    history_.settle();
    EXPECT_TRUE(shown().empty());
    state_.pressTab(ClipTab::all);
    history_.settle();
    EXPECT_EQ(shown().size(), 3u);

    // A new keystroke drops them at once, and an answer for an earlier text,
    // already on its way, is never shown.
    state_.editSearchText(QStringLiteral("needl"));
    EXPECT_EQ(shown(), std::vector<QString>{items[25].content});
    state_.editSearchText(QStringLiteral("entry"));
    history_.service().waitForIdle();  // the answer for "entry" is on its way
    state_.editSearchText(QStringLiteral("entry 7"));
    QCoreApplication::processEvents();
    for (const QString& content : shown()) {  // the answer for "entry 7" may be there too
        EXPECT_EQ(content, items[7].content);
    }
    history_.settle();
    EXPECT_EQ(shown(), std::vector<QString>{items[7].content});
    EXPECT_EQ(state_.olderStart(), 0u);

    // A change of the history asks again: a deleted older match goes.
    ASSERT_TRUE(state_.deleteItem(state_.currentItems().front()));
    history_.settle();
    history_.settle();
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(state_.emptyMessage(), QStringLiteral("No results"));

    // An empty search has none.
    state_.clearSearch();
    history_.settle();
    EXPECT_EQ(shown().size(), 20u);
    EXPECT_FALSE(state_.olderStart());
}

TEST_F(PopoverStateTest, LongTextsAreListedAndSearchedAsTheirPreview) {
    const qsizetype cut = ClipboardStore::kPreviewLength;
    const QString whole = QString(cut, QLatin1Char('x')) + QStringLiteral("needle");
    save({text(whole, 20), text(QStringLiteral("short"), 10)});

    state_.editSearchText(QStringLiteral("needle"));
    EXPECT_TRUE(state_.currentItems().empty());
    state_.clearSearch();
    state_.handleKey({Qt::Key_Down});
    const KeyDecision decision = state_.handleKey({Qt::Key_Return});
    ASSERT_TRUE(decision.chosen);
    // The caller reads the whole entry by its id (see MainPopover).
    EXPECT_EQ(decision.chosen->content, whole.left(cut));
    EXPECT_FALSE(HistorySnapshot::isWhole(*decision.chosen));
    EXPECT_TRUE(decision.chosen->id);
    EXPECT_TRUE(HistorySnapshot::isWhole(state_.currentItems().front()));
}

TEST_F(PopoverStateTest, KeyTable) {
    const QString png = dir_.path() + QStringLiteral("/missing.png");
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20), image(png, 15),
          text(QStringLiteral("c"), 10)});

    // Up at the first row and Down at the last are consumed and change nothing.
    EXPECT_TRUE(state_.handleKey({Qt::Key_Up}).consumed);
    EXPECT_EQ(state_.selectedIndex(), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(state_.handleKey({Qt::Key_Down}).consumed);
    }
    EXPECT_EQ(state_.selectedIndex(), 2);
    EXPECT_TRUE(state_.handleKey({Qt::Key_Up}).consumed);
    EXPECT_EQ(state_.selectedIndex(), 1);

    // Left at the first tab and Right at the last are consumed, no wrap-around.
    EXPECT_TRUE(state_.handleKey({Qt::Key_Left}).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::all);
    EXPECT_EQ(state_.selectedIndex(), 1);
    EXPECT_TRUE(state_.handleKey({Qt::Key_Right}).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::pinned);
    EXPECT_EQ(state_.selectedIndex(), 0);
    // Empty list: Up/Down consumed, Return passed on.
    EXPECT_TRUE(state_.handleKey({Qt::Key_Down}).consumed);
    EXPECT_EQ(state_.selectedIndex(), 0);
    const KeyDecision onEmpty = state_.handleKey({Qt::Key_Return});
    EXPECT_FALSE(onEmpty.consumed);
    EXPECT_FALSE(onEmpty.chosen);
    EXPECT_TRUE(state_.handleKey({Qt::Key_Right}).consumed);
    EXPECT_TRUE(state_.handleKey({Qt::Key_Right}).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::images);

    // Return chooses the selected entry, image or not; the caller copies it.
    const KeyDecision onImage = state_.handleKey({Qt::Key_Return});
    EXPECT_TRUE(onImage.consumed);
    ASSERT_TRUE(onImage.chosen);
    EXPECT_TRUE(onImage.chosen->isImage);
    EXPECT_EQ(onImage.chosen->imagePath, png);

    // Keys that are not ours go on, keypad Enter and Escape included (with
    // the text a keyboard gives them).
    const std::vector<KeyPress> notOurs{
        {Qt::Key_Enter, Qt::KeypadModifier, QStringLiteral("\r")},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b")},
        {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")},
        {Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f")},
        {Qt::Key_PageDown, Qt::NoModifier, QString()},
        {Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01")},
        {Qt::Key_V, Qt::ControlModifier, QStringLiteral("v")},
        {Qt::Key_X, Qt::AltModifier, QStringLiteral("x")},
        {Qt::Key_A, Qt::MetaModifier, QStringLiteral("a")},
    };
    for (const KeyPress& press : notOurs) {
        for (KeyFocus focus : {KeyFocus::keyHandler, KeyFocus::searchField}) {
            const KeyDecision decision = state_.handleKey(press, focus);
            EXPECT_FALSE(decision.consumed) << press.key;
            EXPECT_FALSE(decision.toSearchField) << press.key;
            EXPECT_FALSE(decision.chosen) << press.key;
        }
    }
    EXPECT_EQ(state_.currentTab(), ClipTab::images);

    EXPECT_TRUE(state_.handleKey({Qt::Key_Left}).consumed);
    EXPECT_TRUE(state_.handleKey({Qt::Key_Left}).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::all);
}

// Typing needs no click: the keys that type or delete text are the search
// field's wherever the keys arrive, and so are Left and Right once the field
// has the focus. The state hands them on and changes nothing itself: the
// field reports its new text (editSearchText).
TEST_F(PopoverStateTest, KeysThatEditTextAreTheSearchFields) {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20)});
    state_.editSearchText(QStringLiteral("a"));  // one row: Up and Down move nothing
    struct Case {
        const char* name;
        KeyPress press;
        bool toSearchField;
    };
    const Case eitherFocus[] = {
        {"a letter", {Qt::Key_A, Qt::NoModifier, QStringLiteral("a")}, true},
        {"Shift: a capital", {Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A")}, true},
        {"a space", {Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")}, true},
        {"a digit", {Qt::Key_1, Qt::NoModifier, QStringLiteral("1")}, true},
        {"a keypad digit", {Qt::Key_5, Qt::KeypadModifier, QStringLiteral("5")}, true},
        {"AltGr: a sign", {Qt::Key_At, Qt::GroupSwitchModifier, QStringLiteral("@")}, true},
        {"an accented letter", {Qt::Key_Eacute, Qt::NoModifier, QStringLiteral("é")}, true},
        {"beyond 16 bits", {Qt::Key_unknown, Qt::NoModifier, QStringLiteral("😀")}, true},
        {"Backspace", {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b")}, true},
        {"Ctrl+Backspace", {Qt::Key_Backspace, Qt::ControlModifier}, true},
        {"Shift+Backspace", {Qt::Key_Backspace, Qt::ShiftModifier}, true},
        {"Up", {Qt::Key_Up}, false},
        {"Down", {Qt::Key_Down}, false},
        {"Alt+2: no row, and no digit typed",
         {Qt::Key_2, Qt::AltModifier, QStringLiteral("2")},
         false},
    };
    for (KeyFocus focus : {KeyFocus::keyHandler, KeyFocus::searchField}) {
        SCOPED_TRACE(focus == KeyFocus::keyHandler ? "at the key handler" : "in the field");
        for (const Case& c : eitherFocus) {
            SCOPED_TRACE(c.name);
            const KeyDecision decision = state_.handleKey(c.press, focus);
            EXPECT_TRUE(decision.consumed);
            EXPECT_EQ(decision.toSearchField, c.toSearchField);
            EXPECT_FALSE(decision.chosen);
            EXPECT_EQ(state_.searchText(), QStringLiteral("a"));
            EXPECT_EQ(state_.selectedIndex(), 0);
        }
    }
    // Left and Right move the field's text cursor once it has the focus, and
    // switch tabs otherwise.
    for (int key : {int(Qt::Key_Right), int(Qt::Key_Left)}) {
        const KeyDecision decision = state_.handleKey({key}, KeyFocus::searchField);
        EXPECT_TRUE(decision.consumed && decision.toSearchField) << key;
        EXPECT_EQ(state_.currentTab(), ClipTab::all);
    }
    const KeyDecision right = state_.handleKey({Qt::Key_Right});
    EXPECT_TRUE(right.consumed && !right.toSearchField);
    EXPECT_EQ(state_.currentTab(), ClipTab::pinned);
}

// While a search is typed the list keeps its keys: Down goes on from the
// listed matches into the older ones, and every way of choosing reaches them.
TEST_F(PopoverStateTest, ChoosingKeysActOnTheFilteredListAndItsOlderMatches) {
    std::vector<ClipItem> items;
    for (int i = 0; i < 24; ++i) {  // oldest first: 0 to 3 are beyond the list
        items.push_back(text(QStringLiteral("entry %1").arg(i), 1000 - i));
    }
    items[1].content += QStringLiteral(" needle");
    items[2].content += QStringLiteral(" needle");
    items[22].content += QStringLiteral(" needle");
    save(items);
    state_.editSearchText(QStringLiteral("needle"));
    history_.settle();
    ASSERT_EQ(contents(state_.currentItems()),
              (std::vector<QString>{items[22].content, items[2].content, items[1].content}));
    ASSERT_EQ(state_.olderStart(), 1u);

    struct Case {
        const char* name;
        int downs;
        KeyFocus focus;
        KeyPress press;
        int chosen;  // an index into `items`, -1 for none
        bool paste;
    };
    const Case cases[] = {
        {"Return below the line", 2, KeyFocus::keyHandler, {Qt::Key_Return}, 1, false},
        {"Return from the field", 1, KeyFocus::searchField, {Qt::Key_Return}, 2, false},
        {"Ctrl+Return only copies",
         1,
         KeyFocus::keyHandler,
         {Qt::Key_Return, Qt::ControlModifier},
         2,
         false},
        {"Shift+Return pastes",
         2,
         KeyFocus::searchField,
         {Qt::Key_Return, Qt::ShiftModifier},
         1,
         true},
        {"Alt+3: the third row", 0, KeyFocus::keyHandler, {Qt::Key_3, Qt::AltModifier}, 1, false},
        {"Alt+Shift+2 by its place",
         0,
         KeyFocus::searchField,
         {Qt::Key_At, Qt::AltModifier | Qt::ShiftModifier, QStringLiteral("@"), 11},
         2,
         true},
        {"Alt+4: past the end", 0, KeyFocus::keyHandler, {Qt::Key_4, Qt::AltModifier}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state_.editSearchText(QStringLiteral("needle"));  // selection 0; the older ones stay
        history_.settle();
        for (int i = 0; i < c.downs; ++i) {
            ASSERT_TRUE(state_.handleKey({Qt::Key_Down}, c.focus).consumed);
        }
        EXPECT_EQ(state_.selectedIndex(), c.downs);
        const KeyDecision decision = state_.handleKey(c.press, c.focus);
        EXPECT_TRUE(decision.consumed);
        EXPECT_FALSE(decision.toSearchField);
        if (c.chosen < 0) {
            EXPECT_FALSE(decision.chosen);
            continue;
        }
        ASSERT_TRUE(decision.chosen);
        EXPECT_EQ(decision.chosen->content, items[static_cast<std::size_t>(c.chosen)].content);
        EXPECT_TRUE(decision.chosen->id);
        EXPECT_EQ(decision.paste, c.paste);
    }
    // Down stops at the last older match.
    state_.handleKey({Qt::Key_Down});
    state_.handleKey({Qt::Key_Down});
    state_.handleKey({Qt::Key_Down});
    EXPECT_EQ(state_.selectedIndex(), 2);
}

// Alt+P and Alt+Delete edit the highlighted row as its star and its menu do:
// the selection stays, the edit shows with the next snapshot.
TEST_F(PopoverStateTest, AltPAndAltDeleteEditTheHighlightedRow) {
    const QString png = dir_.path() + QStringLiteral("/shot.png");
    save({pinned(image(png, 40)), image(png, 35), text(QStringLiteral("a"), 30),
          text(QStringLiteral("b"), 20), text(QStringLiteral("c"), 10)});
    const KeyPress altP{Qt::Key_P, Qt::AltModifier, QStringLiteral("p")};
    const KeyPress altDelete{Qt::Key_Delete, Qt::AltModifier};
    const auto pinnedContents = [this] { return contents(history_.service().snapshot()->pinned); };

    state_.handleKey({Qt::Key_Down});
    EXPECT_TRUE(state_.handleKey(altP).consumed);
    history_.settle();
    EXPECT_EQ(pinnedContents(), (std::vector<QString>{QStringLiteral("b"), kImageLabel}));
    EXPECT_EQ(state_.selectedIndex(), 1);
    EXPECT_TRUE(state_.currentItems()[1].isPinned);
    // From the field too, Alt+Shift+P alike; it types nothing.
    const KeyDecision fromField =
        state_.handleKey({Qt::Key_P, Qt::AltModifier | Qt::ShiftModifier, QStringLiteral("P")},
                         KeyFocus::searchField);
    EXPECT_TRUE(fromField.consumed);
    EXPECT_FALSE(fromField.toSearchField);
    history_.settle();
    EXPECT_EQ(pinnedContents(), std::vector<QString>{kImageLabel});

    EXPECT_TRUE(state_.handleKey(altDelete, KeyFocus::searchField).consumed);
    history_.settle();
    EXPECT_EQ(contents(state_.currentItems()),
              (std::vector<QString>{QStringLiteral("c"), QStringLiteral("a")}));
    EXPECT_EQ(state_.selectedIndex(), 1);
    // The row that took its place goes next; then none is highlighted and
    // nothing happens.
    EXPECT_TRUE(state_.handleKey(altDelete).consumed);
    history_.settle();
    EXPECT_EQ(contents(state_.currentItems()), std::vector<QString>{QStringLiteral("c")});
    EXPECT_TRUE(state_.handleKey(altDelete).consumed);
    EXPECT_TRUE(state_.handleKey(altP).consumed);
    history_.settle();
    EXPECT_EQ(contents(state_.currentItems()), std::vector<QString>{QStringLiteral("c")});
    EXPECT_EQ(pinnedContents(), std::vector<QString>{kImageLabel});

    // An image row in the images tab has no star and no menu: nothing.
    state_.pressTab(ClipTab::images);
    ASSERT_EQ(state_.currentItems().size(), 2u);
    EXPECT_TRUE(state_.handleKey(altP).consumed);
    EXPECT_TRUE(state_.handleKey(altDelete).consumed);
    history_.settle();
    EXPECT_EQ(state_.currentItems().size(), 2u);
    EXPECT_EQ(pinnedContents(), std::vector<QString>{kImageLabel});
    // In the pinned tab its row has them: Alt+P unpins it as the star does.
    state_.pressTab(ClipTab::pinned);
    EXPECT_TRUE(state_.handleKey(altP).consumed);
    history_.settle();
    EXPECT_TRUE(pinnedContents().empty());
    EXPECT_EQ(state_.emptyMessage(), tabEmptyMessage(ClipTab::pinned));
}

TEST_F(PopoverStateTest, ReturnPastTheEndChoosesTheLastEntry) {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20),
          text(QStringLiteral("c"), 10)});
    state_.handleKey({Qt::Key_Down});
    state_.handleKey({Qt::Key_Down});
    ASSERT_TRUE(state_.deleteItem(state_.currentItems()[2]));
    ASSERT_TRUE(state_.deleteItem(state_.currentItems()[1]));
    history_.settle();
    ASSERT_EQ(state_.selectedIndex(), 2);
    ASSERT_EQ(state_.currentItems().size(), 1u);

    EXPECT_TRUE(state_.handleKey({Qt::Key_Down}).consumed);
    EXPECT_EQ(state_.selectedIndex(), 2);
    const KeyDecision decision = state_.handleKey({Qt::Key_Return});
    ASSERT_TRUE(decision.chosen);
    EXPECT_EQ(decision.chosen->content, QStringLiteral("c"));
    EXPECT_TRUE(state_.handleKey({Qt::Key_Up}).consumed);
    EXPECT_EQ(state_.selectedIndex(), 1);
}

TEST_F(PopoverStateTest, FollowsEverySnapshotAndKeepsTheSelection) {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20)});
    state_.editSearchText(QStringLiteral("x"));  // a search applies to new snapshots too
    state_.clearSearch();
    state_.handleKey({Qt::Key_Down});
    EXPECT_EQ(contents(state_.currentItems()),
              (std::vector<QString>{QStringLiteral("b"), QStringLiteral("a")}));
    const std::uint64_t generation = state_.itemsGeneration();
    // Reading an unchanged history again gives the same list.
    state_.currentItems();
    EXPECT_EQ(state_.itemsGeneration(), generation);

    // A copy saved while the popup is open: one rebuild, the selection stays.
    QSignalSpy changed(&state_, &PopoverState::changed);
    QSignalSpy moved(&state_, &PopoverState::selectionMoved);
    history_.service().saveText(text(QStringLiteral("c"), 10));
    EXPECT_EQ(changed.count(), 0);  // nothing before the event loop delivers it
    history_.settle();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(state_.selectedIndex(), 1);
    EXPECT_EQ(
        contents(state_.currentItems()),
        (std::vector<QString>{QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_NE(state_.itemsGeneration(), generation);

    // A write by another process is seen once the service looks for it.
    execSql(
        "INSERT INTO clip_items (content, contentType, sourceApp, isPinned, isImage, "
        "imagePath, createdAt) VALUES ('from elsewhere', 'text', NULL, 0, 0, NULL, "
        "'2024-06-01 11:59:59.000')");
    EXPECT_EQ(state_.currentItems().front().content, QStringLiteral("from elsewhere"));
    EXPECT_EQ(state_.selectedIndex(), 1);

    // Looking again with nothing new publishes nothing.
    changed.clear();
    history_.service().refresh();
    history_.settle();
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(PopoverStateTest, UnreadableHistoryActsAsAnEmptyListForKeys) {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20)});
    state_.handleKey({Qt::Key_Down});
    execSql(kBadRow);
    EXPECT_TRUE(state_.isUnavailable());
    EXPECT_TRUE(state_.currentItems().empty());
    EXPECT_EQ(state_.selectedIndex(), 1);  // kept, as for any snapshot
    EXPECT_TRUE(state_.handleKey({Qt::Key_Up}).consumed);
    EXPECT_EQ(state_.selectedIndex(), 1);
    EXPECT_FALSE(state_.handleKey({Qt::Key_Return}).consumed);
    EXPECT_TRUE(state_.handleKey({Qt::Key_Right}).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::pinned);
    EXPECT_TRUE(state_.currentItems().empty());

    execSql("DELETE FROM clip_items WHERE content = 'bad'");
    EXPECT_FALSE(state_.isUnavailable());
    state_.pressTab(ClipTab::all);
    EXPECT_EQ(contents(state_.currentItems()),
              (std::vector<QString>{QStringLiteral("b"), QStringLiteral("a")}));
}

TEST_F(PopoverStateTest, ClearingAnUnreadableHistoryStillShowsItUnavailable) {
    save({pinned(text(QStringLiteral("kept"), 30)), text(QStringLiteral("dropped"), 20)});
    execSql(kBadRow);
    ASSERT_TRUE(state_.isUnavailable());
    // The clear is still handed over, and the snapshot after it does not
    // pass an unreadable history off as an empty one.
    state_.clearHistory();
    history_.settle();
    EXPECT_TRUE(state_.isUnavailable());

    execSql("DELETE FROM clip_items WHERE content = 'bad'");
    EXPECT_EQ(contents(state_.currentItems()), std::vector<QString>{QStringLiteral("kept")});
}

}  // namespace
}  // namespace stashbin
