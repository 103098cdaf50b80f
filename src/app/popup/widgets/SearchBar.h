#pragma once

#include <QWidget>

class QKeyEvent;
class QLabel;
class QLineEdit;

namespace stashbin {

class PlainButton;

// The popup's search bar: a magnifier sign, a borderless field (placeholder
// "Search...", callout size) and, only while the field holds text, a clear
// button; padded 10 px left and right and 6 px top and bottom on the
// text-field background colour.
//
// The field takes keyboard focus only when clicked; takeKey() edits it
// without. Return in it does nothing of its own. edited() reports the user's
// edits, typed or handed over by takeKey() (not setText()); clearPressed()
// reports the clear button, which leaves the text to the owner.
//
// GUI thread only.
class SearchBar : public QWidget {
    Q_OBJECT

public:
    explicit SearchBar(QWidget* parent = nullptr);

    QString text() const;
    // Shows `text` without emitting edited(); the clear button follows it.
    void setText(const QString& text);

    // Has the field take a key press that reached another widget, as if it
    // had been typed there with the text cursor at the end (any selection
    // dropped): a printable key is appended, Backspace deletes the last
    // character (with Ctrl the last word), as the line edit does. The field
    // does not take the focus.
    void takeKey(QKeyEvent* event);

    QLineEdit* field() const { return field_; }

signals:
    void edited(const QString& text);
    void clearPressed();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyStyle();

    QLabel* magnifier_;
    QLineEdit* field_;
    PlainButton* clearButton_;
};

}  // namespace stashbin
