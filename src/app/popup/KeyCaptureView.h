#pragma once

#include <QWidget>

#include <functional>

class QKeyEvent;

namespace stashbin {

// An invisible widget that receives the popup's keys. It lies behind the
// popup's content and takes keyboard focus when the popup is shown, so every
// key press reaches `onKeyDown` until the user clicks into the search field
// (which then has the keys, filtered by the popup; nothing hands focus back
// before the next opening).
//
// `onKeyDown` returns true when it used the key. Otherwise the event is
// ignored and Qt offers it to the parent widgets and the window, as for any
// unhandled key. Tab and Backtab come to the callback too: no focus moves
// within the popup by keyboard.
//
// GUI thread only.
class KeyCaptureView : public QWidget {
    Q_OBJECT

public:
    using KeyHandler = std::function<bool(QKeyEvent*)>;

    explicit KeyCaptureView(QWidget* parent = nullptr);

    void setOnKeyDown(KeyHandler handler) { onKeyDown_ = std::move(handler); }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    KeyHandler onKeyDown_;
};

}  // namespace stashbin
