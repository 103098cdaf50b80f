/*
 * Lays out a key hint and a clear button with a stretch between them, and passes the button's
 * click on as a signal. The constructor styles both once, and changeEvent() styles them again
 * whenever the footer's own palette or font changes.
 */
#include "PopoverFooter.h"

#include "PlainButton.h"
#include "PopoverStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace stashbin {

PopoverFooter::PopoverFooter(QWidget* parent)
    : QWidget(parent),
      keyHint_(new QLabel(QStringLiteral("↑↓ · ←→ · ↵ · Alt+P pin · Alt+Del delete"), this)),
      clearButton_(new PlainButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(4);
    keyHint_->setObjectName(QStringLiteral("keyHint"));
    keyHint_->setTextFormat(Qt::PlainText);
    clearButton_->setObjectName(QStringLiteral("clearHistoryButton"));
    clearButton_->setText(QStringLiteral("🗑️"));
    clearButton_->setToolTip(QStringLiteral("Clear history"));
    clearButton_->setAccessibleName(QStringLiteral("Clear history"));
    row->addWidget(keyHint_);
    row->addStretch(1);
    row->addWidget(clearButton_);
    connect(clearButton_, &PlainButton::clicked, this, &PopoverFooter::clearPressed);
    applyStyle();
}

void PopoverFooter::changeEvent(QEvent* event) {
    // applyStyle() changes only the children's palettes and fonts, so it does not bring the footer
    // back here.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        applyStyle();
    }
    QWidget::changeEvent(event);
}

// Sizes are derived from the footer's font, not from the children's current ones, so repeated
// calls do not shrink them step by step.
void PopoverFooter::applyStyle() {
    QPalette hintPalette = keyHint_->palette();
    hintPalette.setColor(QPalette::WindowText, style::tertiaryLabel(palette()));
    keyHint_->setPalette(hintPalette);
    keyHint_->setFont(style::caption2(font()));
    clearButton_->setFont(style::caption(font()));
}

}  // namespace stashbin
