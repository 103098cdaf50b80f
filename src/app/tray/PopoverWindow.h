#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QKeyEvent;

namespace stashbin {

// The frameless popup window that shows the history, MainPopover::kSize
// large, Qt::Popup, so Qt closes it when the user clicks anywhere outside it,
// and while it is open it holds the keyboard and the pointer (an X grab), so
// its content gets the keys at once, without a click.
//
// It shows one content widget per opening. The content for the next opening
// is handed over while the window is closed (`prepare`), and is laid out and
// polished then (the first one also painted once, offscreen), so that opening
// the window costs no more than showing it.
// When the window closes, the content of that opening is discarded
// (deleteLater).
//
// While it is open the global hotkey cannot fire (the window holds the
// keyboard) and arrives as an ordinary key event instead; a key press for
// which `isToggleKey` is true, sent to any widget in this window, closes it.
//
// A click outside that closes it is not passed on to what was clicked, so a
// click on the tray icon while it is open closes it and does not reopen it.
//
// Main thread only.
class PopoverWindow final : public QWidget {
    Q_OBJECT

public:
    explicit PopoverWindow(std::function<bool(const QKeyEvent&)> isToggleKey);
    ~PopoverWindow() override;

    // Makes `content` the content of the next opening, replacing any content
    // prepared before. Call only while closed.
    void prepare(std::unique_ptr<QWidget> content);
    bool hasPreparedContent() const { return content_ != nullptr; }

    // Shows the prepared content with the window's top-left corner at
    // `topLeft` (global coordinates) and gives it the keyboard. Call only
    // while closed and with content prepared.
    void open(const QPoint& topLeft);

    // The content prepared or shown; null after a closing until the next
    // `prepare`.
    QWidget* content() const { return content_; }

signals:
    // The window was closed, whatever closed it; its content is gone.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void discardContent();

    std::function<bool(const QKeyEvent&)> isToggleKey_;
    QPointer<QWidget> content_;
    bool filtering_ = false;
    bool painted_ = false;  // painted once, offscreen, by the first prepare
};

}  // namespace stashbin
