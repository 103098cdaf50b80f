/*
 * Builds a row of tab buttons, kept in label order so that a position in `buttons_` is the index
 * reported by pressed(). The look changes only through setCurrent().
 */
#include "TabBar.h"

#include "TabButton.h"

#include <QHBoxLayout>

namespace stashbin {

TabBar::TabBar(const QStringList& labels, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 8, 10, 4);
    row->setSpacing(0);
    for (int index = 0; index < labels.size(); ++index) {
        auto* button = new TabButton(labels[index], this);
        button->setObjectName(QStringLiteral("tab-%1").arg(index));
        // The index is captured by value, as the loop variable is gone when a click comes.
        connect(button, &TabButton::clicked, this, [this, index] { emit pressed(index); });
        row->addWidget(button);
        buttons_.push_back(button);
    }
    row->addStretch(1);
}

void TabBar::setCurrent(int index) {
    for (std::size_t each = 0; each < buttons_.size(); ++each) {
        // Visits every button, so the former tab is unchecked too; -1 matches none and clears them
        // all.
        buttons_[each]->setChecked(static_cast<int>(each) == index);
    }
}

}  // namespace stashbin
