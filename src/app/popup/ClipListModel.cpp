#include "ClipListModel.h"

#include "TextPreview.h"

namespace stashbin {

void ClipListModel::setItems(std::vector<ClipItem> items, std::optional<std::size_t> olderStart) {
    beginResetModel();
    items_ = std::move(items);
    olderStart_ = olderStart;
    endResetModel();
}

void ClipListModel::setSelectedIndex(std::int64_t index) {
    if (index == selectedIndex_) {
        return;
    }
    // The new position is stored before either row is announced, so a view that repaints at once
    // already sees the old row as unselected.
    const std::int64_t previous = selectedIndex_;
    selectedIndex_ = index;
    repaintRow(previous);
    repaintRow(index);
}

void ClipListModel::setShowsNumbers(bool shows) {
    if (shows == showsNumbers_) {
        return;
    }
    showsNumbers_ = shows;
    if (rowCount() > 0) {
        emit dataChanged(index(0), index(rowCount() - 1));
    }
}

int ClipListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QVariant ClipListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        const ClipItem& shown = item(index.row());
        // Copied files are read out as the row shows them, by their names.
        if (shown.contentType == kContentTypeFiles) {
            return textRowLabel(shown);
        }
        return shown.content.left(200);
    }
    return {};
}

void ClipListModel::repaintRow(std::int64_t row) {
    if (row >= 0 && row < rowCount()) {
        const QModelIndex changed = index(static_cast<int>(row));
        emit dataChanged(changed, changed);
    }
}

}  // namespace stashbin
