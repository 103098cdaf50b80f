/*
 * Paints a row of the images tab as thumbnail, label and age, and treats the whole row as one
 * click target. thumbnailRect() fixes the picture's place, and the label's start is measured from
 * it. The picture comes from the thumbnail cache at the resolution of the device being painted on,
 * with a drawn placeholder whenever the cache yields no pixmap.
 */
#include "ImageRow.h"

#include "CachedText.h"
#include "PopoverStyle.h"
#include "RelativeTime.h"
#include "TextPreview.h"
#include "ThumbnailCache.h"

#include <QPainter>
#include <QWidget>

namespace stashbin {

namespace {

constexpr int kPaddingX = 16;
constexpr int kPaddingY = 4;
constexpr int kHighlightInset = 8;
constexpr int kSpacing = 8;

}  // namespace

ImageRow::ImageRow(Clock clock, ThumbnailCache* thumbnails, QObject* parent)
    : RowDelegate(std::move(clock), parent), thumbnails_(thumbnails) {}

int ImageRow::highlightInset() const {
    return kHighlightInset;
}

int ImageRow::partAt(const QStyleOptionViewItem& option, const QPoint& point) const {
    // Unlike in ClipRow, the padding belongs to the clickable part.
    return option.rect.contains(point) ? 1 : 0;
}

void ImageRow::click(const ClipItem& item, int, Qt::KeyboardModifiers modifiers) {
    emit chosen(item, modifiers);
}

QRect ImageRow::thumbnailRect(const QRect& row) {
    // Centred vertically: a row 48 high leaves 4 pixels above the thumbnail, one 60 high leaves
    // 10.
    return QRect(row.left() + kPaddingX, row.top() + (row.height() - kThumbnailSide) / 2,
                 kThumbnailSide, kThumbnailSide);
}

void ImageRow::paintRow(QPainter* painter, const QStyleOptionViewItem& option,
                        const ClipItem& item) const {
    const QPalette& palette = option.palette;
    const QRect row = option.rect;

    const QRect thumb = thumbnailRect(row);
    // The cache is asked for the device's pixel ratio, so that the picture is sharp on a scaled
    // display; drawPixmap() then fits it into the logical 40x40 square.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pixmap =
        thumbnails_ ? thumbnails_->thumbnail(item.imagePath, ratio).pixmap : QPixmap();
    // A null pixmap stands for both cases, no cache at all and no picture from it.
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
    const int ageWidth = drawCachedText(
        painter, content, kOneLine | Qt::AlignRight, relativeTime(item.createdAt, clock()),
        style::caption(option.font), style::secondaryLabel(palette));
    const int labelLeft = thumb.right() + 1 + kSpacing;
    // The label gets what the age leaves. In a row 320 wide at x = 0 the thumbnail ends at 55 and
    // the label starts at 64; with an age 40 wide it has 303 + 1 - 40 - 8 - 64 = 192 pixels.
    const int labelRoom = content.right() + 1 - ageWidth - kSpacing - labelLeft;
    drawCachedText(painter, QRect(labelLeft, content.top(), labelRoom, content.height()),
                   kOneLine | Qt::AlignLeft, imageRowLabel(item.content), option.font,
                   palette.color(QPalette::WindowText), Qt::ElideRight);
}

QSize ImageRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kThumbnailSide + 2 * kPaddingY};
}

bool ImageRow::helpEvent(QHelpEvent*, QAbstractItemView*, const QStyleOptionViewItem&,
                         const QModelIndex&) {
    // True marks the event as handled, so the base class is not asked for a tooltip.
    return true;  // no tooltip
}

}  // namespace stashbin
