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

    ASSERT_TRUE(state_.handleKey(Qt::Key_Down).consumed);
    ASSERT_TRUE(state_.handleKey(Qt::Key_Down).consumed);
    EXPECT_EQ(state_.selectedIndex(), 2);
    EXPECT_EQ(moved.count(), 2);

    // Tab button: that tab, selection 0, search kept.
    state_.editSearchText(QStringLiteral("q"));
    state_.handleKey(Qt::Key_Down);  // no effect on an empty result
    state_.clearSearch();
    state_.handleKey(Qt::Key_Down);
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
    state_.handleKey(Qt::Key_Down);
    state_.editSearchText(QString());  // the field emptied by hand
    state_.handleKey(Qt::Key_Down);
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
    state_.handleKey(Qt::Key_Down);
    state_.handleKey(Qt::Key_Down);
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
    state_.handleKey(Qt::Key_Down);
    state_.handleKey(Qt::Key_Down);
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
    state_.handleKey(Qt::Key_Down);
    state_.handleKey(Qt::Key_Down);
    const KeyDecision decision = state_.handleKey(Qt::Key_Return);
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
    state_.handleKey(Qt::Key_Down);
    const KeyDecision decision = state_.handleKey(Qt::Key_Return);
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
    EXPECT_TRUE(state_.handleKey(Qt::Key_Up).consumed);
    EXPECT_EQ(state_.selectedIndex(), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(state_.handleKey(Qt::Key_Down).consumed);
    }
    EXPECT_EQ(state_.selectedIndex(), 2);
    EXPECT_TRUE(state_.handleKey(Qt::Key_Up).consumed);
    EXPECT_EQ(state_.selectedIndex(), 1);

    // Left at the first tab and Right at the last are consumed, no wrap-around.
    EXPECT_TRUE(state_.handleKey(Qt::Key_Left).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::all);
    EXPECT_EQ(state_.selectedIndex(), 1);
    EXPECT_TRUE(state_.handleKey(Qt::Key_Right).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::pinned);
    EXPECT_EQ(state_.selectedIndex(), 0);
    // Empty list: Up/Down consumed, Return passed on.
    EXPECT_TRUE(state_.handleKey(Qt::Key_Down).consumed);
    EXPECT_EQ(state_.selectedIndex(), 0);
    const KeyDecision onEmpty = state_.handleKey(Qt::Key_Return);
    EXPECT_FALSE(onEmpty.consumed);
    EXPECT_FALSE(onEmpty.chosen);
    EXPECT_TRUE(state_.handleKey(Qt::Key_Right).consumed);
    EXPECT_TRUE(state_.handleKey(Qt::Key_Right).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::images);

    // Return chooses the selected entry, image or not; the caller copies it.
    const KeyDecision onImage = state_.handleKey(Qt::Key_Return);
    EXPECT_TRUE(onImage.consumed);
    ASSERT_TRUE(onImage.chosen);
    EXPECT_TRUE(onImage.chosen->isImage);
    EXPECT_EQ(onImage.chosen->imagePath, png);

    // Keys that are not ours go on, keypad Enter and Escape included.
    for (int key : {int(Qt::Key_Enter), int(Qt::Key_Escape), int(Qt::Key_A), int(Qt::Key_Tab),
                    int(Qt::Key_Space), int(Qt::Key_PageDown)}) {
        const KeyDecision decision = state_.handleKey(key);
        EXPECT_FALSE(decision.consumed) << key;
        EXPECT_FALSE(decision.chosen) << key;
    }
    EXPECT_EQ(state_.currentTab(), ClipTab::images);

    EXPECT_TRUE(state_.handleKey(Qt::Key_Left).consumed);
    EXPECT_TRUE(state_.handleKey(Qt::Key_Left).consumed);
    EXPECT_EQ(state_.currentTab(), ClipTab::all);
}

TEST_F(PopoverStateTest, ReturnPastTheEndChoosesTheLastEntry) {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20),
          text(QStringLiteral("c"), 10)});
    state_.handleKey(Qt::Key_Down);
    state_.handleKey(Qt::Key_Down);
    ASSERT_TRUE(state_.deleteItem(state_.currentItems()[2]));
    ASSERT_TRUE(state_.deleteItem(state_.currentItems()[1]));
    history_.settle();
    ASSERT_EQ(state_.selectedIndex(), 2);
    ASSERT_EQ(state_.currentItems().size(), 1u);

    EXPECT_TRUE(state_.handleKey(Qt::Key_Down).consumed);
    EXPECT_EQ(state_.selectedIndex(), 2);
    const KeyDecision decision = state_.handleKey(Qt::Key_Return);
    ASSERT_TRUE(decision.chosen);
    EXPECT_EQ(decision.chosen->content, QStringLiteral("c"));
    EXPECT_TRUE(state_.handleKey(Qt::Key_Up).consumed);
    EXPECT_EQ(state_.selectedIndex(), 1);
}

TEST_F(PopoverStateTest, FollowsEverySnapshotAndKeepsTheSelection) {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20)});
    state_.editSearchText(QStringLiteral("x"));  // a search applies to new snapshots too
    state_.clearSearch();
    state_.handleKey(Qt::Key_Down);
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
    state_.handleKey(Qt::Key_Down);
    execSql(kBadRow);
    EXPECT_TRUE(state_.isUnavailable());
    EXPECT_TRUE(state_.currentItems().empty());
    EXPECT_EQ(state_.selectedIndex(), 1);  // kept, as for any snapshot
    EXPECT_TRUE(state_.handleKey(Qt::Key_Up).consumed);
    EXPECT_EQ(state_.selectedIndex(), 1);
    EXPECT_FALSE(state_.handleKey(Qt::Key_Return).consumed);
    EXPECT_TRUE(state_.handleKey(Qt::Key_Right).consumed);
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
