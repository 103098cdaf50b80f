/*
 * Draws one image entry as a list row and turns a left click on it into chosen(). Painting reads
 * the entry through ClipListModel and places the thumbnail, then the age, then the label in
 * whatever room is left between them. Mouse handling pairs a press with its release through
 * pressedRow_, the one member that changes after construction. thumbnailRect() and sizeHint() work
 * from the same thumbnail side, so the row's height and the picture's place agree.
 */
#include "ImageRow.h"

#include "CachedText.h"
#include "ClipListModel.h"
#include "PopoverStyle.h"
#include "RelativeTime.h"
#include "RowThumbnail.h"
#include "TextPreview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace stashbin {

namespace {

constexpr int kPaddingX = 16;
constexpr int kPaddingY = 4;
constexpr int kHighlightInset = 8;
constexpr int kSpacing = 8;
constexpr qreal kCornerRadius = 4;

}  // namespace

ImageRow::ImageRow(Clock clock, QObject* parent)
    : QStyledItemDelegate(parent), clock_(std::move(clock)) {}

// Centres the thumbnail vertically: in a row 48 high with its top at 100, it starts at 100 + (48 -
// 40) / 2 = 104.
QRect ImageRow::thumbnailRect(const QRect& row) {
    return QRect(row.left() + kPaddingX, row.top() + (row.height() - kThumbnailSide) / 2,
                 kThumbnailSide, kThumbnailSide);
}

void ImageRow::paint(QPainter* painter, const QStyleOptionViewItem& option,
                     const QModelIndex& index) const {
    const ClipItem& item = ClipListModel::itemAt(index);
    // The cast is unchecked, so a proxy model between the view and ClipListModel would break it.
    const auto* model = static_cast<const ClipListModel*>(index.model());
    const QPalette& palette = option.palette;
    const QRect row = option.rect;

    // The view paints its other rows with the same painter, so the hints, pen and brush set here
    // must be undone by restore().
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (model->isSelected(index.row())) {
        style::paintSelectionHighlight(painter, palette, row, kHighlightInset);
    }

    const QRect thumb = thumbnailRect(row);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap = rowThumbnail(item.imagePath, kThumbnailSide, kCornerRadius, ratio);
    if (!pixmap.isNull()) {
        painter->drawPixmap(thumb, pixmap);
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(style::systemGray(palette, 0.3));
        painter->drawRoundedRect(QRectF(thumb), kCornerRadius, kCornerRadius);
        drawCachedText(painter, thumb, Qt::AlignCenter, QStringLiteral("🖼️"), option.font,
                       palette.color(QPalette::WindowText));
    }

    constexpr int kOneLine = Qt::TextSingleLine | Qt::AlignVCenter;
    const QRect content = row.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    // Drawn before the label because its measured width decides where the label must end.
    const int ageWidth = drawCachedText(
        painter, content, kOneLine | Qt::AlignRight, relativeTime(item.createdAt, clock_),
        style::caption(option.font), style::secondaryLabel(palette));
    // QRect::right() is the last pixel inside, hence the + 1 here and below. In a row 300 wide
    // starting at 0, the label starts at 55 + 1 + 8 = 64; with an age 30 wide it gets 284 - 30 - 8
    // - 64 = 182.
    const int labelLeft = thumb.right() + 1 + kSpacing;
    const int labelRoom = content.right() + 1 - ageWidth - kSpacing - labelLeft;
    drawCachedText(painter, QRect(labelLeft, content.top(), labelRoom, content.height()),
                   kOneLine | Qt::AlignLeft, imageRowLabel(item.content), option.font,
                   palette.color(QPalette::WindowText), Qt::ElideRight);
    painter->restore();
}

QSize ImageRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kThumbnailSide + 2 * kPaddingY};
}

bool ImageRow::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem&,
                           const QModelIndex& index) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        // Qt sends a double click in place of the second press, so it has to arm the row as a
        // press does.
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
                return false;
            }
            pressedRow_ = index.row();
            return true;
        case QEvent::MouseButtonRelease: {
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
                return false;
            }
            // A press on row 3 released on row 5 chooses nothing. The reset to -1 matches no valid
            // row, so a release without a press is ignored too.
            const bool same = pressedRow_ == index.row();
            pressedRow_ = -1;
            if (same) {
                // Copied, so that a slot changing the model cannot invalidate the signal's
                // argument.
                const ClipItem item = ClipListModel::itemAt(index);
                emit chosen(item);
            }
            return true;
        }
        default:
            return false;
    }
}

bool ImageRow::helpEvent(QHelpEvent*, QAbstractItemView*, const QStyleOptionViewItem&,
                         const QModelIndex&) {
    return true;  // no tooltip
}

}  // namespace stashbin
