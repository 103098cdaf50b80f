#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QKeyEvent;

namespace stashbin {

// The frameless popup window that shows the history, MainPopover::kSize
// large. How it gets the keyboard depends on the display (see Focus):
//
// - Focus::Grab (X11): Qt::Popup, so Qt closes it when the user clicks
//   anywhere outside it, and while it is open it holds the keyboard and the
//   pointer (an X grab), so its content gets the keys at once, without a
//   click. A click outside that closes it is not passed on to what was
//   clicked, so a click on the tray icon while it is open closes it and does
//   not reopen it.
// - Focus::Activate (XWayland in a Wayland session): an X grab reaches only
//   X11 windows there, and a compositor gives the keyboard to an
//   override-redirect window only if it likes (mutter never does). So the
//   window is an ordinary managed one (a frameless dialog, kept above the
//   others) that asks the window manager to activate it as it opens; the
//   compositor then sends it the keys typed anywhere. It closes when it loses
//   the activation (a click elsewhere, another window activated) for longer
//   than `deactivationGrace`, and on Escape, as the popup does. The grace is
//   there because sway, right after activating a newly mapped XWayland
//   window, sometimes takes the activation away and gives it back at once. A click on the tray icon
//   while it is open takes the activation first, so it closes, and then reports the click:
//   `justDismissed` tells the caller not to reopen it.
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
// Main thread only.
class PopoverWindow final : public QWidget {
    Q_OBJECT

public:
    enum class Focus { Grab, Activate };

    // How long a loss of the activation must last to close the window
    // (Focus::Activate).
    static constexpr std::chrono::milliseconds kDeactivationGrace{200};

    explicit PopoverWindow(std::function<bool(const QKeyEvent&)> isToggleKey,
                           Focus focus = Focus::Grab,
                           std::chrono::milliseconds deactivationGrace = kDeactivationGrace);
    ~PopoverWindow() override;

    // Makes `content` the content of the next opening, replacing any content
    // prepared before. Call only while closed.
    void prepare(std::unique_ptr<QWidget> content);
    bool hasPreparedContent() const { return content_ != nullptr; }

    // Shows the prepared content with the window's top-left corner at
    // `topLeft` (global coordinates) and gives it the keyboard. Call only
    // while closed and with content prepared.
    void open(const QPoint& topLeft);

    // Whether the window closed itself because it lost the activation (Focus::
    // Activate only) less than kDismissMemoryMs ago: the click that took the
    // activation may be the one that asks to toggle it.
    static constexpr int kDismissMemoryMs = 400;
    bool justDismissed() const;

    // The content prepared or shown; null after a closing until the next
    // `prepare`.
    QWidget* content() const { return content_; }

signals:
    // The window was closed, whatever closed it; its content is gone.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void discardContent();

    std::function<bool(const QKeyEvent&)> isToggleKey_;
    const Focus focus_;
    bool activated_ = false;   // Focus::Activate: active since this opening began
    QTimer deactivated_;       // runs while the activation is lost; closes at its end
    QElapsedTimer dismissed_;  // since it last closed on losing the activation
    QPointer<QWidget> content_;
    bool filtering_ = false;
    bool painted_ = false;  // painted once, offscreen, by the first prepare
};

}  // namespace stashbin
