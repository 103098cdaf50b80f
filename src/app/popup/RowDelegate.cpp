/*
 * Draws a list row in layers and pairs mouse presses with releases to make clicks. paint() lays
 * down the highlight, the subclass's content, the separator and the number badge in that order, so
 * a later layer covers an earlier one. editorEvent() keeps the pressed row and part between two
 * events and calls the subclass's click() when the release matches both.
 */
#include "RowDelegate.h"

#include "ClipListModel.h"
#include "PopoverStyle.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace stashbin {

RowDelegate::RowDelegate(Clock clock, QObject* parent)
    : QStyledItemDelegate(parent), clock_(std::move(clock)) {}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    // The cast is unchecked: with a proxy model between view and list, index.model() would be the
    // proxy and the calls below undefined behaviour.
    const auto* model = static_cast<const ClipListModel*>(index.model());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (model->isSelected(index.row())) {
        style::paintSelectionHighlight(painter, option.palette, option.rect, highlightInset());
    }
    paintRow(painter, option, ClipListModel::itemAt(index));
    if (model->startsOlder(index.row())) {
        // The thin line between a search's listed rows and the older
        // matches from the whole history below them.
        painter->fillRect(QRect(option.rect.left() + highlightInset(), option.rect.top(),
                                option.rect.width() - 2 * highlightInset(), 1),
                          style::separator(option.palette));
    }
    // Rows count from 0, so rows 0 to 8 get the numbers 1 to 9.
    if (model->showsNumbers() && index.row() < kNumberedRows) {
        paintNumber(painter, option, index.row() + 1);
    }
    painter->restore();
}

void RowDelegate::paintNumber(QPainter* painter, const QStyleOptionViewItem& option,
                              int number) const {
    constexpr int kPadding = 4;  // around the digit
    constexpr int kGap = 6;      // from the highlight's end
    const QString text = QString::number(number);
    const QFontMetrics metrics(option.font);
    const int side = metrics.height() + kPadding;
    // At least as wide as high, so a narrow digit gets a square badge: with a font height of 16
    // and a digit 8 wide, side is 20 and width is max(20, 16) = 20.
    const int width = std::max(side, metrics.horizontalAdvance(text) + 2 * kPadding);
    // QRect::right() is left + width - 1, hence the + 1. For a row from 0, 360 wide, with an inset
    // of 8 and a badge 20 wide, the badge starts at 360 - 8 - 6 - 20 = 326.
    const QRect badge(option.rect.right() + 1 - highlightInset() - kGap - width,
                      option.rect.top() + (option.rect.height() - side) / 2, width, side);
    painter->setPen(Qt::NoPen);
    painter->setBrush(option.palette.color(QPalette::Highlight));
    painter->drawRoundedRect(QRectF(badge), side / 4.0, side / 4.0);
    painter->setPen(option.palette.color(QPalette::HighlightedText));
    painter->setFont(option.font);
    painter->drawText(badge, Qt::AlignCenter, text);
}

bool RowDelegate::editorEvent(QEvent* event, QAbstractItemModel*,
                              const QStyleOptionViewItem& option, const QModelIndex& index) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) {
                return false;
            }
            pressedRow_ = index.row();
            pressedPart_ = partAt(option, mouse->position().toPoint());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) {
                return false;
            }
            const int part = partAt(option, mouse->position().toPoint());
            const bool same = pressedRow_ == index.row() && pressedPart_ == part;
            // Forgotten at every left release, matching or not, so one press makes at most one
            // click. This comes before click(), whose slots may change the list; -1 matches no
            // valid row.
            pressedRow_ = -1;
            pressedPart_ = 0;
            // A press and a release that both miss the clickable parts also compare equal, so part
            // 0 has to be ruled out here.
            if (same && part != 0) {
                const ClipItem item = ClipListModel::itemAt(index);
                click(item, part, mouse->modifiers());
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace stashbin
