#pragma once

#include "ClipItem.h"

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <vector>

namespace stashbin {

// The rows of the popup's list: a copy of the entries being shown and which
// position is highlighted. The row delegates (ClipRow, ImageRow) read the
// entry of a row through item(); DisplayRole gives its content for
// accessibility and item views in general.
//
// Threads: GUI thread only.
class ClipListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every row (a model reset). Rows from `olderStart` on are the
    // older matches of a search, which a thin line sets apart (RowDelegate).
    void setItems(std::vector<ClipItem> items, std::optional<std::size_t> olderStart = {});
    // Moves the highlight; only the two affected rows are repainted. A value
    // past the end highlights nothing.
    void setSelectedIndex(std::int64_t index);

    const ClipItem& item(int row) const { return items_.at(static_cast<std::size_t>(row)); }
    // The entry behind an index of a ClipListModel (the row delegates' view).
    static const ClipItem& itemAt(const QModelIndex& index) {
        return static_cast<const ClipListModel*>(index.model())->item(index.row());
    }
    bool isSelected(int row) const { return row == selectedIndex_; }
    // Whether the first rows show their numbers (while Alt is held in the
    // popup). Repaints those rows when it changes.
    void setShowsNumbers(bool shows);
    bool showsNumbers() const { return showsNumbers_; }
    // Whether `row` is the first of the older matches.
    bool startsOlder(int row) const {
        return olderStart_ && static_cast<std::size_t>(row) == *olderStart_;
    }
    std::int64_t selectedIndex() const { return selectedIndex_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void repaintRow(std::int64_t row);

    std::vector<ClipItem> items_;
    std::optional<std::size_t> olderStart_;
    std::int64_t selectedIndex_ = 0;
    bool showsNumbers_ = false;
};

}  // namespace stashbin
