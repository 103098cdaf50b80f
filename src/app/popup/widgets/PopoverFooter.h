#pragma once

#include <QWidget>

class QLabel;

namespace stashbin {

class PlainButton;

// The popup's footer: the key hint "↑↓ · ←→ · ↵ · Alt+P pin · Alt+Del delete"
// (named "keyHint", small, in the tertiary colour) on the left and the
// clear-history button "🗑️" (named "clearHistoryButton") on the right, padded
// 10 px left and right and 6 px top and bottom. The button reports
// clearPressed() and asks for no confirmation; what clearing means is the
// owner's.
//
// GUI thread only.
class PopoverFooter : public QWidget {
    Q_OBJECT

public:
    explicit PopoverFooter(QWidget* parent = nullptr);

signals:
    void clearPressed();

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();

    QLabel* keyHint_;
    PlainButton* clearButton_;
};

}  // namespace stashbin
