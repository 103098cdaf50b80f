#pragma once

#include <QAbstractButton>

namespace stashbin {

// A button without bezel or background: only its icon or text is drawn, in the
// widget's font and window-text colour, and the whole rectangle takes clicks.
// A pressed button dims slightly as feedback. It never takes keyboard focus.
//
// GUI thread only.
class PlainButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlainButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace stashbin
