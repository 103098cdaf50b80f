#pragma once

#include "RowDelegate.h"

class QMenu;

namespace stashbin {

// The row of a text, a link, or (in the pinned tab) any pinned entry, drawn for
// each visible entry of the popup's list; rows out of view cost nothing.
//
// Left to right: the pin star ("★" in yellow when pinned, "☆" in the tertiary
// colour otherwise; tooltip "Unpin"/"Pin"), then the body: the kind icon
// ("🔗" for links, "🖼️" for images, "📄" for copied files, "📝" otherwise),
// the preview (line feeds as spaces, at most 50 characters and "…", then cut
// to the room left; for copied files their names, "report.pdf + 2 more"), and
// the age at the right edge. 12 px of padding left and right and 4 px top and
// bottom belong to neither part: a click there does nothing. The highlight is a
// rounded rectangle in the accent colour, inset 4 px from the row's ends.
//
// Clicks (see RowDelegate): the star emits pinToggled(); the body emits
// chosen(). contextMenu() builds the row's menu ("Pin"/"Unpin",
// "Delete"), whose entries emit pinToggled() and deleteRequested().
//
// The model must be a ClipListModel. GUI thread only.
class ClipRow : public RowDelegate {
    Q_OBJECT

public:
    using RowDelegate::RowDelegate;

    // Where the star and the body lie in a row occupying `row`, for the view's
    // font `font`.
    static QRect starRect(const QRect& row, const QFont& font);
    static QRect bodyRect(const QRect& row, const QFont& font);

    // A new menu for `item` (the caller shows and owns it; it deletes itself
    // when closed if shown with popup()).
    QMenu* contextMenu(const ClipItem& item, QWidget* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

signals:
    void pinToggled(const stashbin::ClipItem& item);
    void deleteRequested(const stashbin::ClipItem& item);

protected:
    int highlightInset() const override;
    void paintRow(QPainter* painter, const QStyleOptionViewItem& option,
                  const ClipItem& item) const override;
    int partAt(const QStyleOptionViewItem& option, const QPoint& point) const override;
    void click(const ClipItem& item, int part, Qt::KeyboardModifiers modifiers) override;
};

}  // namespace stashbin
