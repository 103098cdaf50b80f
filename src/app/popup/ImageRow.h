#pragma once

#include "RowDelegate.h"

namespace stashbin {

class ThumbnailCache;

// The row of an entry in the images tab, drawn for each visible entry only.
//
// Left to right: a 40x40 thumbnail of the entry's file (aspect fill, centre
// crop, corners rounded 4, see renderRowThumbnail) from the ThumbnailCache
// or, while it is being made and when the file is missing, refused or not an
// image, a grey rounded square with "🖼️"; the label ("Image" for empty
// content, else the first 40 characters, cut to the room left); the age at the
// right edge. Padding 16 px left and right, 4 px top and bottom; the highlight
// is inset 8 px from the row's ends.
//
// The whole row is one button: a click anywhere on it emits chosen() (see
// RowDelegate). There is no menu and no tooltip. Painting never touches the
// file: it asks the cache, which answers from memory. The view repaints rows
// on the cache's ready().
//
// The model must be a ClipListModel. GUI thread only.
class ImageRow : public RowDelegate {
    Q_OBJECT

public:
    static constexpr int kThumbnailSide = 40;
    static constexpr qreal kCornerRadius = 4;

    // Thumbnails come from `thumbnails` (may be null: placeholders only),
    // which must outlive the row.
    ImageRow(Clock clock, ThumbnailCache* thumbnails, QObject* parent = nullptr);

    // Where the thumbnail lies in a row occupying `row`.
    static QRect thumbnailRect(const QRect& row);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    int highlightInset() const override;
    void paintRow(QPainter* painter, const QStyleOptionViewItem& option,
                  const ClipItem& item) const override;
    int partAt(const QStyleOptionViewItem& option, const QPoint& point) const override;
    void click(const ClipItem& item, int part, Qt::KeyboardModifiers modifiers) override;

private:
    ThumbnailCache* thumbnails_;
};

}  // namespace stashbin
