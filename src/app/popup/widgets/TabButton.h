#pragma once

#include <QAbstractButton>

namespace stashbin {

// One button of the popup's tab bar: its label in the caption style, padded
// 12 px left and right and 6 px top and bottom. The current tab (isChecked())
// shows bold in the accent colour on a rounded accent tint; the others show
// in the secondary colour on nothing. Clicking never unchecks it by itself:
// the popup decides which tab is current.
//
// GUI thread only.
class TabButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TabButton(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont(bool current) const;
};

}  // namespace stashbin
