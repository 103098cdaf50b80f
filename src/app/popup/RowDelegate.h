#pragma once

#include "ClipItem.h"
#include "Clock.h"

#include <QStyledItemDelegate>

namespace stashbin {

// What the popup's two row delegates (ClipRow, ImageRow) share: the paint
// preamble with the selection highlight, and clicks.
//
// Painting: paint() saves the painter, turns on anti-aliasing for shapes, text
// and scaled pixmaps, paints the highlight (inset highlightInset() from the
// row's ends) when the model selects the row, hands over to paintRow(), draws
// a thin separator line along the top of the first older match of a search
// (ClipListModel::startsOlder) and restores the painter.
//
// Clicks: a left press and a left release on the same clickable part
// (partAt() other than 0) of the same row make one click(), with the keyboard
// modifiers held at the release; a release elsewhere does nothing, and a row
// is never selected by a click. A double click counts as a press. Other
// buttons are left to the view.
//
// Numbers: while the model shows numbers (ClipListModel::showsNumbers), each
// of the first kNumberedRows rows shows its number, 1 to 9, at its right end,
// over whatever the row has there.
//
// The model must be a ClipListModel. GUI thread only.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kNumberedRows = 9;

    // `clock` gives "now" for the age texts, read at every paint.
    explicit RowDelegate(Clock clock, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const final;

signals:
    // The row's entry was chosen (copied back by the popup), with
    // `modifiers` held (Shift: pasted too).
    void chosen(const stashbin::ClipItem& item, Qt::KeyboardModifiers modifiers);

protected:
    virtual int highlightInset() const = 0;
    // Paints `item` into option.rect; the painter state is restored after.
    virtual void paintRow(QPainter* painter, const QStyleOptionViewItem& option,
                          const ClipItem& item) const = 0;
    // The clickable part of a row laid out in option.rect under `point`; 0 for
    // none.
    virtual int partAt(const QStyleOptionViewItem& option, const QPoint& point) const = 0;
    // One click on `part` (never 0) of the row showing `item`, a copy that
    // stays valid when the slots reset the model, with `modifiers` held.
    virtual void click(const ClipItem& item, int part, Qt::KeyboardModifiers modifiers) = 0;

    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) final;

    const Clock& clock() const { return clock_; }

private:
    void paintNumber(QPainter* painter, const QStyleOptionViewItem& option, int number) const;

    Clock clock_;
    // Where the last left press landed.
    int pressedRow_ = -1;
    int pressedPart_ = 0;
};

}  // namespace stashbin
