#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

namespace stashbin {

class TabButton;

// The popup's tab bar: one TabButton per label, left-aligned, padded 10 px
// left and right, 8 px above and 4 px below. Button i is named "tab-i".
//
// A click only reports pressed(i); which tab is current is the owner's to
// say with setCurrent(), so a click never changes the look by itself.
//
// GUI thread only.
class TabBar : public QWidget {
    Q_OBJECT

public:
    explicit TabBar(const QStringList& labels, QWidget* parent = nullptr);

    // Shows tab `index` as the current one (none when out of range).
    void setCurrent(int index);

signals:
    void pressed(int index);

private:
    std::vector<TabButton*> buttons_;
};

}  // namespace stashbin
