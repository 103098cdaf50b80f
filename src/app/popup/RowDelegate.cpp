#include "RowDelegate.h"

#include "ClipListModel.h"
#include "PopoverStyle.h"

#include <QMouseEvent>
#include <QPainter>

namespace stashbin {

RowDelegate::RowDelegate(Clock clock, QObject* parent)
    : QStyledItemDelegate(parent), clock_(std::move(clock)) {}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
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
    painter->restore();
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
            pressedRow_ = -1;
            pressedPart_ = 0;
            if (same && part != 0) {
                const ClipItem item = ClipListModel::itemAt(index);
                click(item, part);
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace stashbin
