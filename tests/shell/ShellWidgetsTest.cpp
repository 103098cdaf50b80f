// The shell's widgets on the offscreen platform: the tray icon's emoji, its
// context menu, and the popup window's handling of its content and of the
// hotkey.

#include "EmojiIconEngine.h"
#include "PopoverWindow.h"
#include "RecordingPause.h"
#include "TrayIconRightClicks.h"
#include "TrayMenu.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace stashbin;

namespace {

// A content widget with a text field that takes the focus, as the real one
// does once the user clicks into its search field.
std::unique_ptr<QWidget> makeContent(QPointer<QLineEdit>* field) {
    auto content = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(content.get());
    auto* edit = new QLineEdit(content.get());
    layout->addWidget(edit);
    edit->setFocus();
    *field = edit;
    return content;
}

void processDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

class ShellWidgetsTest : public QObject {
    Q_OBJECT

private slots:
    void emojiIconIsDrawnInColourAtTheRequestedSize() {
        const QIcon icon(new EmojiIconEngine(QStringLiteral("🦞")));
        for (int side : {16, 22, 24, 48}) {
            const QImage image = icon.pixmap(QSize(side, side)).toImage();
            QCOMPARE(image.size(), QSize(side, side));
            int opaque = 0;
            int red = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const QColor colour = image.pixelColor(x, y);
                    if (colour.alpha() < 200) {
                        continue;
                    }
                    ++opaque;
                    // The lobster is red: a saturated warm hue, which a
                    // monochrome fallback glyph never has.
                    const int hue = colour.hsvHue();
                    if (colour.hsvSaturation() > 128 && (hue < 30 || hue > 330)) {
                        ++red;
                    }
                }
            }
            QVERIFY2(opaque > side * side / 8, qPrintable(QString("size %1").arg(side)));
            QVERIFY2(
                red > opaque / 4,
                qPrintable(QString("size %1: %2 red of %3 opaque").arg(side).arg(red).arg(opaque)));
        }
    }

    void dimmedEmojiIconIsFainterThanTheNormalOne() {
        const QImage normal = EmojiIconEngine(QStringLiteral("🦞")).render(QSize(24, 24));
        const QImage dimmed = EmojiIconEngine(QStringLiteral("🦞"), 0.35).render(QSize(24, 24));
        auto alphaSum = [](const QImage& image) {
            qint64 sum = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    sum += image.pixelColor(x, y).alpha();
                }
            }
            return sum;
        };
        QVERIFY(alphaSum(normal) > 0);
        QVERIFY2(alphaSum(dimmed) * 2 < alphaSum(normal),
                 qPrintable(QString("%1 vs %2").arg(alphaSum(dimmed)).arg(alphaSum(normal))));
    }

    // The second of two quick right clicks on the icon reaches the icon's
    // widget as a double click only: that opens the menu where it happened;
    // other double clicks pass untouched.
    void aDoubleClickOnTheIconWithTheRightButtonOpensTheMenu_data() {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<QPoint>("at");  // in the icon's widget
        QTest::addColumn<bool>("opens");
        QTest::newRow("right, on the icon") << Qt::RightButton << QPoint(5, 5) << true;
        QTest::newRow("left, on the icon") << Qt::LeftButton << QPoint(5, 5) << false;
        QTest::newRow("right, beside it") << Qt::RightButton << QPoint(40, 5) << false;
    }
    void aDoubleClickOnTheIconWithTheRightButtonOpensTheMenu() {
        QFETCH(Qt::MouseButton, button);
        QFETCH(QPoint, at);
        QFETCH(bool, opens);
        RecordingPause pause;
        TrayMenu menu(pause);
        QWidget icon;  // stands in for the tray's widget: 24 px square at (100, 100)
        icon.setGeometry(100, 100, 48, 24);
        icon.show();
        QVERIFY(QTest::qWaitForWindowExposed(&icon));
        TrayIconRightClicks clicks(
            menu, [&icon] { return QRect(icon.mapToGlobal(QPoint(0, 0)), QSize(24, 24)); });
        qApp->installEventFilter(&clicks);
        QMouseEvent dblClick(QEvent::MouseButtonDblClick, at, icon.mapToGlobal(at), button, button,
                             Qt::NoModifier);
        QApplication::sendEvent(&icon, &dblClick);
        QCOMPARE(menu.isVisible(), opens);
        if (opens) {
            QCOMPARE(menu.geometry().topLeft(), icon.mapToGlobal(at));  // where the click was
        }
        qApp->removeEventFilter(&clicks);
    }

    // A right click on the icon that follows the previous one within the
    // double-click interval opens the menu and is then delivered to it again
    // as a double click, before the release: wherever the pointer is, that
    // echo neither closes the menu nor chooses an item.
    void aQuickSecondRightClickOnTheIconLeavesItsMenuOpen_data() {
        QTest::addColumn<bool>("onAnItem");
        QTest::newRow("outside the menu") << false;
        QTest::newRow("on its first item") << true;
    }
    void aQuickSecondRightClickOnTheIconLeavesItsMenuOpen() {
        QFETCH(bool, onAnItem);
        RecordingPause pause;
        TrayMenu menu(pause);
        QSignalSpy show(&menu, &TrayMenu::showHistoryRequested);
        menu.popup(QPoint(200, 200));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        const QPoint at =
            onAnItem ? menu.actionGeometry(menu.showHistoryAction()).center() : QPoint(-20, -20);
        QMouseEvent echo(QEvent::MouseButtonDblClick, at, menu.mapToGlobal(at), Qt::RightButton,
                         Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(&menu, &echo);
        QMouseEvent release(QEvent::MouseButtonRelease, at, menu.mapToGlobal(at), Qt::RightButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&menu, &release);
        QCoreApplication::processEvents();
        QVERIFY(menu.isVisible());
        QCOMPARE(show.count(), 0);

        // The menu still chooses as before.
        menu.setActiveAction(menu.showHistoryAction());
        QTest::keyClick(&menu, Qt::Key_Return);
        QTRY_COMPARE(show.count(), 1);
        QTRY_VERIFY(!menu.isVisible());
    }

    // Each item asks for its own action and nothing else; the pause item
    // sets the recording switch and follows it when something else sets it.
    void trayMenuItemsDoWhatTheySay() {
        RecordingPause pause;
        TrayMenu menu(pause);
        QStringList titles;
        for (const QAction* action : menu.actions()) {
            if (!action->isSeparator()) {
                titles << action->text();
            }
        }
        QCOMPARE(titles, (QStringList{"Show History", "Pause Recording", "Clear History",
                                      "Quit Stashbin"}));

        QSignalSpy show(&menu, &TrayMenu::showHistoryRequested);
        QSignalSpy clear(&menu, &TrayMenu::clearHistoryRequested);
        QSignalSpy quit(&menu, &TrayMenu::quitRequested);
        QSignalSpy paused(&pause, &RecordingPause::pausedChanged);
        const struct {
            QAction* action;
            QList<int> counts;  // show, clear, quit, pause changes afterwards
        } steps[] = {
            {menu.showHistoryAction(), {1, 0, 0, 0}},
            {menu.clearHistoryAction(), {1, 1, 0, 0}},
            {menu.pauseAction(), {1, 1, 0, 1}},
            {menu.quitAction(), {1, 1, 1, 1}},
        };
        for (const auto& step : steps) {
            step.action->trigger();
            QCOMPARE((QList<int>{int(show.count()), int(clear.count()), int(quit.count()),
                                 int(paused.count())}),
                     step.counts);
        }
        QVERIFY(pause.isPaused());
        QVERIFY(menu.pauseAction()->isChecked());

        menu.pauseAction()->trigger();  // resumes
        QVERIFY(!pause.isPaused());
        QCOMPARE(paused.count(), 2);

        pause.setPaused(true);  // as `stashbin --pause` does
        QVERIFY(menu.pauseAction()->isChecked());
        pause.setPaused(true);  // a repeat changes nothing
        QCOMPARE(paused.count(), 3);
        pause.setPaused(false);
        QVERIFY(!menu.pauseAction()->isChecked());
        QCOMPARE(paused.count(), 4);
    }

    void theToggleKeyClosesItEvenInATextFieldAndTheContentIsDiscarded() {
        PopoverWindow window([](const QKeyEvent& e) { return e.key() == Qt::Key_F5; });
        QPointer<QLineEdit> field;
        window.prepare(makeContent(&field));
        window.open(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QPointer<QWidget> content = window.content();
        QCOMPARE(window.size(), QSize(360, 500));

        QTest::keyClick(field, Qt::Key_A);
        QCOMPARE(field->text(), QStringLiteral("a"));
        QVERIFY(window.isVisible());

        QTest::keyClick(field, Qt::Key_F5);
        QVERIFY(!window.isVisible());
        QCOMPARE(field->text(), QStringLiteral("a"));  // the field never saw it
        QVERIFY(window.content() == nullptr);
        processDeferredDeletes();
        QVERIFY(content.isNull());
    }

    void eachOpeningShowsItsOwnContent() {
        PopoverWindow window([](const QKeyEvent&) { return false; });
        QPointer<QLineEdit> first;
        window.prepare(makeContent(&first));
        QVERIFY(window.hasPreparedContent());
        window.open(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.close();
        QVERIFY(!window.hasPreparedContent());
        processDeferredDeletes();
        QVERIFY(first.isNull());

        QPointer<QLineEdit> second;
        window.prepare(makeContent(&second));
        window.open(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(second->isVisible());
        QVERIFY(second->hasFocus());
        QTest::keyClick(second, Qt::Key_Escape);  // Escape closes a popup
        QVERIFY(!window.isVisible());
    }

    // The window a Wayland session uses: activated as it opens, it closes when
    // another window takes the activation and on an Escape its content leaves
    // alone, and a window shown before it is activated does not close it.
    void theActivatedWindowClosesWhenItLosesTheActivationOrOnEscape() {
        PopoverWindow window([](const QKeyEvent&) { return false; },
                             PopoverWindow::Focus::Activate);
        QVERIFY(!window.windowFlags().testFlag(Qt::Popup));
        QWidget other;
        for (const bool byEscape : {false, true}) {
            QPointer<QLineEdit> field;
            window.prepare(makeContent(&field));
            window.open(QPoint(0, 0));
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(field, Qt::Key_A);
            QCOMPARE(field->text(), QStringLiteral("a"));
            QVERIFY(window.isVisible());
            if (byEscape) {
                QTest::keyClick(field, Qt::Key_Escape);
            } else {
                other.show();
                other.activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(&other));
            }
            QTRY_VERIFY(!window.isVisible());
            QVERIFY(window.content() == nullptr);
            // Only the loss of the activation counts as a dismissal that a
            // click on the tray icon must not undo.
            QCOMPARE(window.justDismissed(), !byEscape);
        }
    }

    // sway sometimes takes the activation from a window it has just activated
    // and gives it back at once: a loss shorter than the grace closes nothing.
    void aLossOfTheActivationThatEndsWithinTheGraceKeepsItOpen() {
        PopoverWindow window([](const QKeyEvent&) { return false; }, PopoverWindow::Focus::Activate,
                             std::chrono::milliseconds(1000));
        QWidget other;
        QPointer<QLineEdit> field;
        window.prepare(makeContent(&field));
        window.open(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::qWait(1300);
        QVERIFY(window.isVisible());
        QTest::keyClick(field, Qt::Key_A);
        QCOMPARE(field->text(), QStringLiteral("a"));
        QVERIFY(!window.justDismissed());
    }
};

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ShellWidgetsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ShellWidgetsTest.moc"
