// Widget tests of the history popup on the offscreen platform, against a real
// store in a temporary directory and the in-memory clipboard.

#include "ClipListModel.h"
#include "ClipRow.h"
#include "ClipboardStore.h"
#include "ImageRow.h"
#include "MainPopover.h"
#include "MemoryPasteboard.h"
#include "SampleItems.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <memory>

using namespace stashbin;
using stashbin::testing::MemoryPasteboard;

namespace {

using testing::image;
using testing::kNow;
using testing::text;

// The window the popup lives in. It records the keys that the popup passed on
// (apart from the modifier keys themselves, which QTest presses around a key).
class Host : public QWidget {
public:
    QList<int> passedOn;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        static const QList<int> modifiers{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt,
                                          Qt::Key_Meta};
        if (!modifiers.contains(event->key())) {
            passedOn.append(event->key());
        }
    }
};

}  // namespace

class PopoverTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensWithFocusOnTheKeyHandlerAndTheStartingState();
    void emptyMessagesPerTabAndSearch();
    void tabClicksSearchAndClearButtonFollowTheStateTable();
    void searchIsCaseInsensitiveOverTheTabsWindow();
    void starAndContextMenuPinAndDelete();
    void clearHistoryKeepsPinnedEntries();
    void arrowKeysAndModifiers();
    void keysThatAreNotOursArePassedOn();
    void searchFieldKeepsTheKeysOnceClicked();
    void returnCopiesTheSelectedEntry_data();
    void returnCopiesTheSelectedEntry();
    void returnPastTheEndChoosesTheLastEntry();
    void rowClicksCopyBack();
    void imageRowClickWithoutALoadableFileLeavesTheClipboard_data();
    void imageRowClickWithoutALoadableFileLeavesTheClipboard();
    void removedImageFileShowsThePlaceholderAtTheNextPaint();
    void selectionScrollsToTheCentre();
    void unreadableHistoryShowsAMessageAndKeysStillWork();

private:
    void save(const std::vector<ClipItem>& items) {
        for (const ClipItem& item : items) {
            store_->save(item);
        }
    }
    QString writePng(const QString& name, QSize size, QColor colour) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = store_->imagesDirectory() + QLatin1Char('/') + name;
        if (!picture.save(path, "PNG")) {
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }
    static QByteArray fileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void execSql(const char* sql) {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(store_->databasePath().toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Builds and shows the popup, as a host does at an opening.
    void open() {
        popover_ = new MainPopover(
            *store_, pasteboard_, [this] { ++dismissed_; }, [] { return kNow; }, host_.get());
        host_->show();
        host_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(host_.get()));
    }
    template <typename T>
    T* find(const QString& name) {
        T* widget = popover_->findChild<T*>(name);
        if (!widget) {
            qFatal("no widget %s", qPrintable(name));
        }
        return widget;
    }
    QListView* list() { return find<QListView>(QStringLiteral("clipList")); }
    ClipListModel* model() { return static_cast<ClipListModel*>(list()->model()); }
    QStringList shownContents() {
        QStringList out;
        for (int row = 0; row < model()->rowCount(); ++row) {
            out << model()->item(row).content;
        }
        return out;
    }
    // The list's message, or empty while the list itself is shown.
    QString listMessage() {
        auto* area = qobject_cast<QStackedWidget*>(list()->parentWidget());
        auto* message = find<QLabel>(QStringLiteral("listMessage"));
        return area->currentWidget() == message ? message->text() : QString();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Through the window, so the key goes wherever the focus is.
        QTest::keyClick(host_->windowHandle(), k, modifiers);
    }
    void clickTab(ClipTab tab) {
        QTest::mouseClick(find<QAbstractButton>(QStringLiteral("tab-%1").arg(rawValue(tab))),
                          Qt::LeftButton);
    }
    QRect rowRect(int row) { return list()->visualRect(model()->index(row)); }
    void clickRowAt(QPoint point) {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, point);
    }
    QMenu* openContextMenu(int row) {
        const QPoint at = rowRect(row).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list()->viewport(), &event);
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    void chooseMenuEntry(QMenu* menu, const QString& entry) {
        for (QAction* action : menu->actions()) {
            if (action->text() == entry) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no menu entry ") + entry));
    }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ClipboardStore> store_;
    MemoryPasteboard pasteboard_;
    std::unique_ptr<Host> host_;
    MainPopover* popover_ = nullptr;
    int dismissed_ = 0;
};

void PopoverTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    store_ = std::make_unique<ClipboardStore>(dir_->path() + QStringLiteral("/.stashbin"));
    pasteboard_.offerText(QStringLiteral("before"));
    host_ = std::make_unique<Host>();
    host_->resize(MainPopover::kWidth, MainPopover::kHeight);
    dismissed_ = 0;
}

void PopoverTest::cleanup() {
    host_.reset();  // deletes the popup
    popover_ = nullptr;
    store_.reset();
    dir_.reset();
}

void PopoverTest::opensWithFocusOnTheKeyHandlerAndTheStartingState() {
    save({text(QStringLiteral("first"), 20), text(QStringLiteral("second"), 10)});
    open();
    QCOMPARE(popover_->size(), QSize(360, 500));
    QCOMPARE(QApplication::focusWidget(), find<QWidget>(QStringLiteral("keyHandler")));
    QCOMPARE(popover_->state().currentTab(), ClipTab::all);
    QCOMPARE(popover_->state().selectedIndex(), 0);
    QCOMPARE(popover_->state().searchText(), QString());
    QVERIFY(!popover_->state().refreshID().isNull());
    QCOMPARE(shownContents(), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    QVERIFY(model()->isSelected(0));

    QStringList labels;
    for (ClipTab tab : kAllClipTabs) {
        labels << find<QAbstractButton>(QStringLiteral("tab-%1").arg(rawValue(tab)))->text();
    }
    QCOMPARE(labels, (QStringList{QStringLiteral("All"), QStringLiteral("⭐ Pinned"),
                                  QStringLiteral("🖼️ Images")}));
    QCOMPARE(find<QLineEdit>(QStringLiteral("searchField"))->placeholderText(),
             QStringLiteral("Search..."));
    QVERIFY(!find<QWidget>(QStringLiteral("clearSearchButton"))->isVisible());
    QCOMPARE(find<QLabel>(QStringLiteral("keyHint"))->text(), QStringLiteral("↑↓ · ←→ · ↵"));
    auto* trash = find<QAbstractButton>(QStringLiteral("clearHistoryButton"));
    QCOMPARE(trash->text(), QStringLiteral("🗑️"));
    QCOMPARE(trash->toolTip(), QStringLiteral("Clear history"));
    // The hint and the button sit at the two ends of the footer.
    auto* hint = find<QLabel>(QStringLiteral("keyHint"));
    QCOMPARE(hint->mapTo(popover_, QPoint(0, 0)).x(), 10);
    QCOMPARE(trash->mapTo(popover_, QPoint(trash->width(), 0)).x(), 350);
}

void PopoverTest::emptyMessagesPerTabAndSearch() {
    open();
    QCOMPARE(listMessage(), QStringLiteral("No clips yet"));
    clickTab(ClipTab::pinned);
    QCOMPARE(listMessage(), QStringLiteral("No pinned items — ☆ star to pin"));
    clickTab(ClipTab::images);
    QCOMPARE(listMessage(), QStringLiteral("No images copied yet"));

    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("zz"));
    for (ClipTab tab : kAllClipTabs) {
        clickTab(tab);
        QCOMPARE(listMessage(), QStringLiteral("No results"));
    }
}

void PopoverTest::tabClicksSearchAndClearButtonFollowTheStateTable() {
    save({text(QStringLiteral("alpha"), 40), text(QStringLiteral("beta"), 30),
          text(QStringLiteral("alphabet"), 20)});
    open();
    const QUuid token = popover_->state().refreshID();
    key(Qt::Key_Down);
    QCOMPARE(popover_->state().selectedIndex(), 1);

    clickTab(ClipTab::pinned);
    QCOMPARE(popover_->state().currentTab(), ClipTab::pinned);
    QCOMPARE(popover_->state().selectedIndex(), 0);
    clickTab(ClipTab::all);
    key(Qt::Key_Down);

    // Typing: the new text, selection 0, and the clear button appears.
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    auto* clear = find<QAbstractButton>(QStringLiteral("clearSearchButton"));
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, QStringLiteral("alp"));
    QCOMPARE(popover_->state().searchText(), QStringLiteral("alp"));
    QCOMPARE(popover_->state().selectedIndex(), 0);
    QCOMPARE(shownContents(), (QStringList{QStringLiteral("alphabet"), QStringLiteral("alpha")}));
    QVERIFY(clear->isVisible());

    // A tab switch keeps the search and applies it to the new tab.
    clickTab(ClipTab::pinned);
    QCOMPARE(popover_->state().searchText(), QStringLiteral("alp"));
    QCOMPARE(field->text(), QStringLiteral("alp"));
    QCOMPARE(listMessage(), QStringLiteral("No results"));
    clickTab(ClipTab::all);

    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(popover_->state().searchText(), QString());
    QCOMPARE(field->text(), QString());
    QVERIFY(!clear->isVisible());
    QCOMPARE(popover_->state().selectedIndex(), 0);
    QCOMPARE(shownContents().size(), 3);
    QCOMPARE(popover_->state().refreshID(), token);
    QCOMPARE(dismissed_, 0);
}

void PopoverTest::searchIsCaseInsensitiveOverTheTabsWindow() {
    std::vector<ClipItem> items{text(QStringLiteral("Needle in the OLDEST entry"), 5000)};
    for (int i = 0; i < 20; ++i) {
        items.push_back(text(
            i % 2 ? QStringLiteral("odd %1").arg(i) : QStringLiteral("even%1").arg(i), 4000 - i));
    }
    const QString png = writePng(QStringLiteral("a.png"), {8, 8}, Qt::red);
    items.push_back(image(png, 100));
    items.push_back(image(png, 90));
    save(items);
    open();
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::mouseClick(field, Qt::LeftButton);

    QTest::keyClicks(field, QStringLiteral("NEEDLE"));
    QCOMPARE(listMessage(), QStringLiteral("No results"));  // beyond the 20 newest
    field->clear();
    QTest::keyClicks(field, QStringLiteral("ODD 1"));
    QCOMPARE(shownContents(), (QStringList{QStringLiteral("odd 19"), QStringLiteral("odd 17"),
                                           QStringLiteral("odd 15"), QStringLiteral("odd 13"),
                                           QStringLiteral("odd 11"), QStringLiteral("odd 1")}));
    field->clear();
    QTest::keyClicks(field, QStringLiteral(" "));
    QCOMPARE(shownContents().size(), 10);  // only the "odd n" entries hold a space

    // Every image has the same content: the search keeps all of them or none.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("odd"));
    clickTab(ClipTab::images);
    QCOMPARE(listMessage(), QStringLiteral("No results"));
    field->clear();
    QTest::keyClicks(field, QStringLiteral("IMAGE"));
    QCOMPARE(shownContents().size(), 2);
    QCOMPARE(list()->itemDelegate(),
             static_cast<QAbstractItemDelegate*>(popover_->findChild<ImageRow*>()));
}

void PopoverTest::starAndContextMenuPinAndDelete() {
    save({text(QStringLiteral("keep me"), 30),
          text(QStringLiteral("https://x.org"), 20, kContentTypeUrl),
          text(QStringLiteral("newest"), 10)});
    open();
    key(Qt::Key_Down);
    const QUuid token = popover_->state().refreshID();
    const QFont font = list()->font();

    // The star's tooltip says what a click does.
    const auto tooltipAt = [this](QPoint point) {
        QHelpEvent help(QEvent::ToolTip, point, list()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(list()->viewport(), &help);
        return QToolTip::text();
    };
    const QPoint star = ClipRow::starRect(rowRect(2), font).center();
    QCOMPARE(tooltipAt(star), QStringLiteral("Pin"));

    clickRowAt(star);
    QCOMPARE(dismissed_, 0);
    QVERIFY(popover_->state().refreshID() != token);
    QCOMPARE(popover_->state().selectedIndex(), 1);
    QVERIFY(model()->item(2).isPinned);
    QCOMPARE(tooltipAt(ClipRow::starRect(rowRect(2), font).center()), QStringLiteral("Unpin"));
    QCOMPARE(store_->pinned().size(), std::size_t{1});

    // A click in the padding left of the star does nothing.
    clickRowAt(QPoint(rowRect(2).left() + 4, rowRect(2).center().y()));
    QVERIFY(model()->item(2).isPinned);
    QCOMPARE(dismissed_, 0);

    // The menu offers "Unpin" for a pinned entry, then "Delete".
    QMenu* menu = openContextMenu(2);
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Unpin"));
    QCOMPARE(menu->actions()[1]->text(), QStringLiteral("Delete"));
    chooseMenuEntry(menu, QStringLiteral("Unpin"));
    QVERIFY(!model()->item(2).isPinned);

    menu = openContextMenu(1);
    QVERIFY(menu);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("Pin"));
    chooseMenuEntry(menu, QStringLiteral("Pin"));
    clickTab(ClipTab::pinned);
    QCOMPARE(shownContents(), QStringList{QStringLiteral("https://x.org")});
    clickTab(ClipTab::all);

    // Delete: gone at once, no confirmation, the popup stays open.
    menu = openContextMenu(0);
    QVERIFY(menu);
    chooseMenuEntry(menu, QStringLiteral("Delete"));
    QCOMPARE(shownContents(),
             (QStringList{QStringLiteral("https://x.org"), QStringLiteral("keep me")}));
    QCOMPARE(dismissed_, 0);
    QVERIFY(popover_->isVisible());
}

void PopoverTest::clearHistoryKeepsPinnedEntries() {
    // Clearing removes only files of the image folder's own name form.
    const QString png =
        writePng(QStringLiteral("0123ABCD-4567-89AB-CDEF-0123456789AB.png"), {8, 8}, Qt::blue);
    save({text(QStringLiteral("pin me"), 40), text(QStringLiteral("drop me"), 30), image(png, 20),
          text(QStringLiteral("drop me too"), 10)});
    open();
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    clickRowAt(ClipRow::starRect(rowRect(2), list()->font()).center());
    const QUuid token = popover_->state().refreshID();

    QTest::mouseClick(find<QAbstractButton>(QStringLiteral("clearHistoryButton")), Qt::LeftButton);
    QCOMPARE(shownContents(), QStringList{QStringLiteral("pin me")});
    QCOMPARE(popover_->state().selectedIndex(), 0);
    QVERIFY(popover_->state().refreshID() != token);
    QVERIFY(!QFile::exists(png));
    QCOMPARE(dismissed_, 0);
    clickTab(ClipTab::images);
    QCOMPARE(listMessage(), QStringLiteral("No images copied yet"));
}

void PopoverTest::arrowKeysAndModifiers() {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20),
          text(QStringLiteral("c"), 10)});
    open();
    key(Qt::Key_Up);  // at the top: nothing, consumed
    QCOMPARE(popover_->state().selectedIndex(), 0);
    key(Qt::Key_Down, Qt::ShiftModifier);
    key(Qt::Key_Down, Qt::ControlModifier | Qt::AltModifier);
    QCOMPARE(popover_->state().selectedIndex(), 2);
    QVERIFY(model()->isSelected(2) && !model()->isSelected(0));
    key(Qt::Key_Down);  // at the bottom: nothing, consumed
    QCOMPARE(popover_->state().selectedIndex(), 2);
    key(Qt::Key_Left);  // first tab: nothing
    QCOMPARE(popover_->state().currentTab(), ClipTab::all);
    QCOMPARE(popover_->state().selectedIndex(), 2);

    key(Qt::Key_Right, Qt::MetaModifier);
    QCOMPARE(popover_->state().currentTab(), ClipTab::pinned);
    QCOMPARE(popover_->state().selectedIndex(), 0);
    key(Qt::Key_Down);  // empty list: nothing, consumed
    key(Qt::Key_Up);
    key(Qt::Key_Right);
    key(Qt::Key_Right);  // last tab: nothing
    QCOMPARE(popover_->state().currentTab(), ClipTab::images);
    key(Qt::Key_Left);
    QCOMPARE(popover_->state().currentTab(), ClipTab::pinned);
    key(Qt::Key_Left);
    QCOMPARE(popover_->state().currentTab(), ClipTab::all);
    QVERIFY(host_->passedOn.isEmpty());
    QCOMPARE(dismissed_, 0);
}

void PopoverTest::keysThatAreNotOursArePassedOn() {
    save({text(QStringLiteral("a"), 30)});
    open();
    key(Qt::Key_Escape);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    key(Qt::Key_A);
    key(Qt::Key_Tab);
    QCOMPARE(host_->passedOn, (QList<int>{Qt::Key_Escape, Qt::Key_Enter, Qt::Key_A, Qt::Key_Tab}));
    QCOMPARE(QApplication::focusWidget(), find<QWidget>(QStringLiteral("keyHandler")));

    // Return on an empty list goes on too, and nothing is written.
    clickTab(ClipTab::pinned);
    key(Qt::Key_Return);
    QCOMPARE(host_->passedOn.last(), int(Qt::Key_Return));
    QCOMPARE(dismissed_, 0);
    QCOMPARE(pasteboard_.held(kMimeText), QByteArray("before"));
}

void PopoverTest::searchFieldKeepsTheKeysOnceClicked() {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20)});
    open();
    auto* field = find<QLineEdit>(QStringLiteral("searchField"));
    QTest::mouseClick(field, Qt::LeftButton);
    QCOMPARE(QApplication::focusWidget(), field);
    key(Qt::Key_Down);
    key(Qt::Key_Right);
    key(Qt::Key_Return);
    QCOMPARE(popover_->state().selectedIndex(), 0);
    QCOMPARE(popover_->state().currentTab(), ClipTab::all);
    QCOMPARE(dismissed_, 0);
    // Clicking a row or a tab does not take the focus back.
    clickTab(ClipTab::pinned);
    QCOMPARE(QApplication::focusWidget(), field);
}

void PopoverTest::returnCopiesTheSelectedEntry_data() {
    QTest::addColumn<bool>("imageFileExists");
    QTest::addColumn<int>("downs");
    QTest::addColumn<QString>("expectedType");
    QTest::newRow("text") << true << 0 << kMimeText;
    QTest::newRow("link") << true << 1 << kMimeText;
    QTest::newRow("image") << true << 2 << kMimePng;
    QTest::newRow("image file deleted") << false << 2 << kMimeText;
}

void PopoverTest::returnCopiesTheSelectedEntry() {
    QFETCH(bool, imageFileExists);
    QFETCH(int, downs);
    QFETCH(QString, expectedType);
    const QString png = writePng(QStringLiteral("shot.png"), {30, 20}, Qt::green);
    ClipItem pinnedImage = image(png, 5);
    save({pinnedImage, text(QStringLiteral("https://a.b"), 10, kContentTypeUrl),
          text(QStringLiteral("text\nwith lines"), 1)});
    for (const ClipItem& item : store_->images()) {
        store_->togglePin(*item.id);
    }
    ClipItem imageItem = store_->pinned().front();
    if (!imageFileExists) {
        QVERIFY(QFile::remove(png));
    }
    const QByteArray bytes = imageFileExists ? fileBytes(png) : QByteArray();
    open();
    // The pinned tab lists text, link and image newest first: text, link, image.
    for (int i = 0; i < downs; ++i) {
        key(Qt::Key_Down);
    }
    if (downs < 2) {
        // texts and links from the "all" tab
        key(Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(pasteboard_.heldTypes(), QStringList{expectedType});
        QCOMPARE(pasteboard_.held(kMimeText),
                 downs == 0 ? QByteArray("text\nwith lines") : QByteArray("https://a.b"));
    } else {
        key(Qt::Key_Right);  // the pinned tab holds only the pinned image
        key(Qt::Key_Return);
        QCOMPARE(pasteboard_.heldTypes(), QStringList{expectedType});
        if (imageFileExists) {
            QCOMPARE(pasteboard_.held(kMimePng), bytes);
        } else {
            QCOMPARE(QString::fromUtf8(pasteboard_.held(kMimeText)),
                     QStringLiteral("🖼️ Image"));
        }
    }
    QCOMPARE(dismissed_, 1);
    QVERIFY(host_->passedOn.isEmpty());
}

void PopoverTest::returnPastTheEndChoosesTheLastEntry() {
    save({text(QStringLiteral("a"), 30), text(QStringLiteral("b"), 20),
          text(QStringLiteral("c"), 10)});
    open();
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    chooseMenuEntry(openContextMenu(2), QStringLiteral("Delete"));
    chooseMenuEntry(openContextMenu(1), QStringLiteral("Delete"));
    QCOMPARE(popover_->state().selectedIndex(), 2);
    QVERIFY(!model()->isSelected(0));  // nothing highlighted
    key(Qt::Key_Down);
    QCOMPARE(popover_->state().selectedIndex(), 2);
    key(Qt::Key_Return);
    QCOMPARE(pasteboard_.held(kMimeText), QByteArray("c"));
    QCOMPARE(dismissed_, 1);
}

void PopoverTest::rowClicksCopyBack() {
    const QString png = writePng(QStringLiteral("p.png"), {50, 10}, Qt::yellow);
    save({image(png, 50), text(QStringLiteral("https://link.example"), 20, kContentTypeUrl)});
    store_->togglePin(*store_->images().front().id);
    open();

    // The body of a link row: plain text only.
    const QRect body = ClipRow::bodyRect(rowRect(0), list()->font());
    clickRowAt(body.center());
    QCOMPARE(pasteboard_.heldTypes(), QStringList{kMimeText});
    QCOMPARE(pasteboard_.held(kMimeText), QByteArray("https://link.example"));
    QCOMPARE(dismissed_, 1);

    // A pinned image in the pinned tab is a text row: its text goes back.
    clickTab(ClipTab::pinned);
    QCOMPARE(shownContents(), QStringList{kImageLabel});
    clickRowAt(ClipRow::bodyRect(rowRect(0), list()->font()).center());
    QCOMPARE(QString::fromUtf8(pasteboard_.held(kMimeText)), kImageLabel);
    QCOMPARE(dismissed_, 2);

    // The image row puts the file's own bytes back, clicked anywhere.
    clickTab(ClipTab::images);
    clickRowAt(QPoint(rowRect(0).right() - 2, rowRect(0).top() + 1));
    QCOMPARE(pasteboard_.heldTypes(), QStringList{kMimePng});
    QCOMPARE(pasteboard_.held(kMimePng), fileBytes(png));
    QCOMPARE(dismissed_, 3);

    // A JPEG file goes back as what it is.
    QImage photo(16, 16, QImage::Format_RGB32);
    photo.fill(Qt::darkRed);
    const QString jpeg = store_->imagesDirectory() + QStringLiteral("/photo.jpg");
    QVERIFY(photo.save(jpeg, "JPEG"));
    save({image(jpeg, 1)});
    clickTab(ClipTab::images);
    clickRowAt(rowRect(0).center());
    QCOMPARE(pasteboard_.heldTypes(), QStringList{QStringLiteral("image/jpeg")});
    QCOMPARE(pasteboard_.held(QStringLiteral("image/jpeg")), fileBytes(jpeg));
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
    const QString path = store_->imagesDirectory() + QStringLiteral("/broken.png");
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
        item.imagePath.reset();
    }
    save({item});
    open();
    clickTab(ClipTab::images);
    const std::int64_t changes = pasteboard_.changeCount();
    clickRowAt(rowRect(0).center());
    QCOMPARE(dismissed_, 1);
    QCOMPARE(pasteboard_.changeCount(), changes);
    QCOMPARE(pasteboard_.held(kMimeText), QByteArray("before"));
}

void PopoverTest::removedImageFileShowsThePlaceholderAtTheNextPaint() {
    // A wide picture: red left and right, blue in the middle square.
    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    for (int y = 0; y < 100; ++y) {
        for (int x = 100; x < 200; ++x) {
            wide.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    const QString path = store_->imagesDirectory() + QStringLiteral("/wide.png");
    QVERIFY(wide.save(path, "PNG"));
    save({image(path, 10)});
    open();
    clickTab(ClipTab::images);
    const auto thumbnailPixels = [this] {
        const QRect thumb = ImageRow::thumbnailRect(rowRect(0));
        return list()->viewport()->grab(thumb).toImage();
    };
    const QImage shown = thumbnailPixels();
    // The centre square fills the frame: blue at its edges, no red anywhere.
    QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)), QColor(Qt::blue));
    QCOMPARE(QColor(shown.pixel(4, shown.height() / 2)), QColor(Qt::blue));
    QCOMPARE(QColor(shown.pixel(shown.width() - 5, shown.height() / 2)), QColor(Qt::blue));

    QVERIFY(QFile::remove(path));
    const QImage placeholder = thumbnailPixels();
    QVERIFY(QColor(placeholder.pixel(4, placeholder.height() / 2)) != QColor(Qt::blue));
}

void PopoverTest::selectionScrollsToTheCentre() {
    std::vector<ClipItem> items;
    for (int i = 0; i < 60; ++i) {
        items.push_back(text(QStringLiteral("entry %1").arg(i), 1000 - i));
    }
    save(items);
    for (const ClipItem& item : store_->recent(0, 100)) {
        store_->togglePin(*item.id);
    }
    open();
    key(Qt::Key_Right);
    QScrollBar* bar = list()->verticalScrollBar();
    QVERIFY(bar->maximum() > 0);
    for (int i = 0; i < 29; ++i) {
        key(Qt::Key_Down);
    }
    QTest::qWait(250);
    const int before = bar->value();
    key(Qt::Key_Down);
    // It animates: the offset has not jumped yet.
    QCOMPARE(bar->value(), before);
    QTRY_VERIFY_WITH_TIMEOUT(
        std::abs(rowRect(30).center().y() - list()->viewport()->height() / 2) <= 1, 1000);
    QTest::qWait(150);
    QVERIFY(std::abs(rowRect(30).center().y() - list()->viewport()->height() / 2) <= 1);

    // Near the end it stops at the bottom instead of leaving empty space.
    for (int i = 0; i < 40; ++i) {
        key(Qt::Key_Down);
    }
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 1000);

    // Resetting to the same index does not scroll.
    key(Qt::Key_Left);
    key(Qt::Key_Right);  // back to a fresh pinned list at the top, selection 0
    QTest::qWait(150);
    bar->setValue(120);
    clickTab(ClipTab::pinned);
    key(Qt::Key_Up);
    QTest::qWait(150);
    QCOMPARE(bar->value(), 120);
}

void PopoverTest::unreadableHistoryShowsAMessageAndKeysStillWork() {
    save({text(QStringLiteral("fine"), 20)});
    open();
    QCOMPARE(shownContents(), QStringList{QStringLiteral("fine")});
    execSql(
        "INSERT INTO clip_items (content, contentType, sourceApp, isPinned, isImage, imagePath, "
        "createdAt) VALUES ('bad', 'text', NULL, 1, 0, NULL, 'not a date')");
    clickTab(ClipTab::all);
    QCOMPARE(listMessage(), QStringLiteral("History unavailable"));
    auto* message = find<QLabel>(QStringLiteral("listMessage"));
    QVERIFY(message->palette().color(QPalette::WindowText).alphaF() < 1.0);  // secondary
    key(Qt::Key_Right);
    QCOMPARE(popover_->state().currentTab(), ClipTab::pinned);
    key(Qt::Key_Return);
    QCOMPARE(host_->passedOn, QList<int>{Qt::Key_Return});
    QCOMPARE(dismissed_, 0);

    execSql("DELETE FROM clip_items WHERE content = 'bad'");
    key(Qt::Key_Left);
    QCOMPARE(shownContents(), QStringList{QStringLiteral("fine")});
}

QTEST_MAIN(PopoverTest)
#include "MainPopoverTest.moc"
