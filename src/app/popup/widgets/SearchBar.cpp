/*
 * Puts a symbol, a line edit and a clear button in a row and keeps the button's visibility in step
 * with the text. Edits by the user arrive through the field's textEdited signal and go out as
 * edited(); text set by the owner comes in through setText(), which updates the button itself.
 * takeKey() feeds foreign key presses into the same field, so they take the same path as typing.
 * Colours, fonts and symbol sizes are redone on each palette or font change.
 */
#include "SearchBar.h"

#include "PlainButton.h"
#include "PopoverStyle.h"
#include "SymbolIcon.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>

namespace stashbin {

SearchBar::SearchBar(QWidget* parent)
    : QWidget(parent),
      magnifier_(new QLabel(this)),
      field_(new QLineEdit(this)),
      clearButton_(new PlainButton(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(6);
    layout->addWidget(magnifier_);
    layout->addWidget(field_, 1);
    layout->addWidget(clearButton_);

    magnifier_->setObjectName(QStringLiteral("searchSymbol"));
    field_->setObjectName(QStringLiteral("searchField"));
    field_->setFrame(false);
    field_->setPlaceholderText(QStringLiteral("Search..."));
    field_->setFocusPolicy(Qt::ClickFocus);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    clearButton_->setObjectName(QStringLiteral("clearSearchButton"));
    clearButton_->setAccessibleName(QStringLiteral("Clear search"));
    // The field starts empty, so there is nothing to clear yet.
    clearButton_->setVisible(false);
    clearButton_->setCursor(Qt::ArrowCursor);
    applyStyle();

    // textEdited, unlike textChanged, is silent for setText(), so an owner that sets the text is
    // not told of its own change. The button is updated before the signal, so a setText() made
    // directly in response has the last word.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        clearButton_->setVisible(!text.isEmpty());
        emit edited(text);
    });
    connect(clearButton_, &PlainButton::clicked, this, &SearchBar::clearPressed);
}

QString SearchBar::text() const {
    return field_->text();
}

void SearchBar::setText(const QString& text) {
    // QLineEdit::setText() moves the cursor to the end and drops selection and undo history, so
    // setting the same text again must not reach it.
    if (field_->text() != text) {
        field_->setText(text);
    }
    clearButton_->setVisible(!text.isEmpty());
}

void SearchBar::takeKey(QKeyEvent* event) {
    // Moves the cursor to the end without selecting, which also drops a selection the key would
    // otherwise replace.
    field_->end(false);
    // Delivered synchronously and straight to the field, whatever has the focus; the event stays
    // the caller's.
    QCoreApplication::sendEvent(field_, event);
}

void SearchBar::applyStyle() {
    const QFont symbolFont = style::caption(font());
    // The ascent serves as the symbol's side, so it grows with the text beside it.
    const int side = QFontMetrics(symbolFont).ascent();
    magnifier_->setPixmap(magnifierSymbol(style::secondaryLabel(palette()), side)
                              .pixmap(QSize(side, side), devicePixelRatioF()));
    magnifier_->setFixedSize(side, side);
    field_->setFont(style::callout(font()));
    QPalette fieldPalette = field_->palette();
    // The field gets the same background that paintEvent() fills the bar with, so no edge shows
    // between them.
    fieldPalette.setColor(QPalette::Base, style::controlBackground(palette()));
    fieldPalette.setColor(QPalette::PlaceholderText, style::tertiaryLabel(palette()));
    field_->setPalette(fieldPalette);
    const int clearSide = QFontMetrics(style::callout(font())).ascent();
    clearButton_->setIcon(clearSymbol(style::secondaryLabel(palette()), clearSide));
    clearButton_->setIconSize(QSize(clearSide, clearSide));
}

void SearchBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        applyStyle();
    }
    QWidget::changeEvent(event);
}

void SearchBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), style::controlBackground(palette()));
}

}  // namespace stashbin
