#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace stashbin {

class PlainButton;

// The popup's search bar: a magnifier sign, a borderless field (placeholder
// "Search...", callout size) and, only while the field holds text, a clear
// button; padded 10 px left and right and 6 px top and bottom on the
// text-field background colour.
//
// The field takes keyboard focus only when clicked. Return in it does nothing
// of its own. edited() reports the user's edits (not setText()); clearPressed()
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
