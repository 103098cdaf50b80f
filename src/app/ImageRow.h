#pragma once

#include "ClipItem.h"
#include "Clock.h"

#include <QStyledItemDelegate>

namespace stashbin {

// The row of an entry in the images tab, drawn for each visible entry only.
//
// Left to right: a 40x40 thumbnail of the entry's file (aspect fill, centre
// crop, corners rounded 4, see rowThumbnail) or, when the file is missing or
// not an image, a grey rounded square with "🖼️"; the label ("Image" for empty
// content, else the first 40 characters, cut to the room left); the age at the
// right edge. Padding 16 px left and right, 4 px top and bottom; the highlight
// is inset 8 px from the row's ends.
//
// The whole row is one button: a click anywhere on it emits chosen(). There is
// no menu and no tooltip. The file is looked at on every paint (a stat; the
// decoded thumbnail is cached), so a file removed while the popup is open shows
// the placeholder at the next paint.
//
// The model must be a ClipListModel. GUI thread only.
class ImageRow : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kThumbnailSide = 40;

    explicit ImageRow(Clock clock, QObject* parent = nullptr);

    // Where the thumbnail lies in a row occupying `row`.
    static QRect thumbnailRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void chosen(const stashbin::ClipItem& item);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    Clock clock_;
    int pressedRow_ = -1;
};

}  // namespace stashbin
