#include "ClipRow.h"

#include "CachedText.h"
#include "ClipListModel.h"
#include "PopoverStyle.h"
#include "RelativeTime.h"
#include "TextPreview.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QToolTip>

namespace stashbin {

namespace {

constexpr int kPaddingX = 12;
constexpr int kPaddingY = 4;
constexpr int kHighlightInset = 4;
constexpr int kStarSpacing = 6;
constexpr int kStarPart = 1;
constexpr int kBodyPart = 2;
constexpr int kBodySpacing = 8;

const QString kPinnedStar = QStringLiteral("★");
const QString kUnpinnedStar = QStringLiteral("☆");

// The wider of the two glyphs counts for both states, so the body does not shift sideways when an
// entry is pinned or unpinned.
int starWidth(const QFontMetrics& metrics) {
    return std::max(metrics.horizontalAdvance(kPinnedStar),
                    metrics.horizontalAdvance(kUnpinnedStar));
}

}  // namespace

QRect ClipRow::starRect(const QRect& row, const QFont& font) {
    const QRect content = row.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    return QRect(content.left(), content.top(), starWidth(QFontMetrics(font)), content.height());
}

QRect ClipRow::bodyRect(const QRect& row, const QFont& font) {
    const QRect content = row.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    const QRect star = starRect(row, font);
    // QRect::right() is the last pixel inside, hence the + 1. A row at x = 0 that is 300 wide with
    // a star 14 wide has its star at 12 to 25, and the body runs from 25 + 1 + 6 = 32 to 287.
    return QRect(QPoint(star.right() + 1 + kStarSpacing, content.top()), content.bottomRight());
}

int ClipRow::partAt(const QStyleOptionViewItem& option, const QPoint& point) const {
    if (starRect(option.rect, option.font).contains(point)) {
        return kStarPart;
    }
    if (bodyRect(option.rect, option.font).contains(point)) {
        return kBodyPart;
    }
    // The gap between star and body ends up here as well as the padding.
    return 0;
}

void ClipRow::click(const ClipItem& item, int part, Qt::KeyboardModifiers modifiers) {
    if (part == kStarPart) {
        emit pinToggled(item);
    } else {
        // Any number but the star's counts as the body, 0 included, so a caller must hold back a 0
        // from partAt().
        emit chosen(item, modifiers);
    }
}

int ClipRow::highlightInset() const {
    return kHighlightInset;
}

QMenu* ClipRow::contextMenu(const ClipItem& item, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The lambdas keep their own copy of the entry, because an action fires long after this call
    // has returned and the list may have been refilled by then.
    menu->addAction(item.isPinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"), this,
                    [this, item] { emit pinToggled(item); });
    menu->addAction(QStringLiteral("Delete"), this, [this, item] { emit deleteRequested(item); });
    return menu;
}

void ClipRow::paintRow(QPainter* painter, const QStyleOptionViewItem& option,
                       const ClipItem& item) const {
    const QPalette& palette = option.palette;
    const QRect row = option.rect;
    const QFont& font = option.font;
    constexpr int kOneLine = Qt::TextSingleLine | Qt::AlignVCenter;

    drawCachedText(painter, starRect(row, font), kOneLine | Qt::AlignHCenter,
                   item.isPinned ? kPinnedStar : kUnpinnedStar, font,
                   item.isPinned ? style::systemYellow(palette) : style::tertiaryLabel(palette));

    const QRect body = bodyRect(row, font);
    const QColor textColour = palette.color(QPalette::WindowText);
    const int iconWidth = drawCachedText(painter, body, kOneLine | Qt::AlignLeft,
                                         kindIcon(item.contentType), font, textColour);
    const int ageWidth = drawCachedText(painter, body, kOneLine | Qt::AlignRight,
                                        relativeTime(item.createdAt, clock()), style::caption(font),
                                        style::secondaryLabel(palette));
    const int previewLeft = body.left() + iconWidth + kBodySpacing;
    const int previewRoom = body.right() + 1 - ageWidth - kBodySpacing - previewLeft;
    drawCachedText(painter, QRect(previewLeft, body.top(), previewRoom, body.height()),
                   kOneLine | Qt::AlignLeft, textRowLabel(item), font, textColour, Qt::ElideRight);
}

QSize ClipRow::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The age uses the caption font, so the taller of both fonts decides: heights of 17 and 14
    // give a row of 17 + 8 = 25.
    const int line = std::max(QFontMetrics(option.font).height(),
                              QFontMetrics(style::caption(option.font)).height());
    return {option.rect.width(), line + 2 * kPaddingY};
}

bool ClipRow::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                        const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    if (starRect(option.rect, option.font).contains(event->pos())) {
        QToolTip::showText(
            event->globalPos(),
            ClipListModel::itemAt(index).isPinned ? QStringLiteral("Unpin") : QStringLiteral("Pin"),
            view->viewport(), starRect(option.rect, option.font));
    } else {
        // Returning true without calling the base class keeps it from showing a tooltip of its own
        // over the body.
        QToolTip::hideText();
    }
    return true;
}

}  // namespace stashbin
