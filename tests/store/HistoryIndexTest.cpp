#include "HistoryIndex.h"

#include <gtest/gtest.h>

#include <vector>

namespace stashbin {
namespace {

using Ids = std::vector<std::int64_t>;

SortKey number(double value) {
    return {SortKey::Kind::Number, value, {}};
}

HistoryIndex::Row row(std::int64_t id, SortKey createdAt, bool pinned = false, bool image = false) {
    HistoryIndex::Row result;
    result.id = id;
    result.createdAt = std::move(createdAt);
    result.isPinned = pinned;
    result.isImage = image;
    if (image) {
        result.imagePath = QStringLiteral("/images/%1.png").arg(id);
    }
    return result;
}

// The order SQLite's ORDER BY "createdAt", "id" gives: NULL, numbers by
// value, texts byte by byte, blobs; equal keys by id.
TEST(HistoryIndex, OrdersLikeSqliteWhateverTheColumnHolds) {
    HistoryIndex index;
    index.insert(row(1, SortKey::text("2024-03-05 12:00:00.000")));
    index.insert(row(2, {SortKey::Kind::Blob, 0, QByteArray("\x00", 1)}));
    index.insert(row(3, number(1e12)));
    index.insert(row(4, SortKey{}));
    index.insert(row(5, SortKey::text("2024-03-05 12:00:00.000")));  // a tie: by id
    index.insert(row(6, number(-1)));
    index.insert(row(7, SortKey::text("2024-03-05 11:59:59.999")));
    EXPECT_EQ(index.recent(0, 100), (Ids{2, 5, 1, 7, 3, 6, 4}));
    EXPECT_EQ(index.newest()->id, 2);
    EXPECT_EQ(index.unpinnedBeyond(0), (Ids{4, 6, 3, 7, 1, 5, 2}));
}

TEST(HistoryIndex, ListsFilterAndCountOnlyWhatTheyKeep) {
    HistoryIndex index;
    for (std::int64_t id = 1; id <= 8; ++id) {
        // Every third an image, ids 2 and 3 pinned.
        index.insert(row(id, number(static_cast<double>(id)), id == 2 || id == 3, id % 3 == 0));
    }
    EXPECT_EQ(index.recent(0, 3), (Ids{8, 7, 5}));
    EXPECT_EQ(index.recent(2, 3), (Ids{5, 4, 2}));
    EXPECT_EQ(index.recent(-5, 1), (Ids{8}));
    EXPECT_TRUE(index.recent(0, 0).empty());
    EXPECT_EQ(index.images(1), (Ids{6}));
    EXPECT_EQ(index.images(10), (Ids{6, 3}));
    EXPECT_EQ(index.pinned(), (Ids{3, 2}));
    // Six unpinned rows; keeping four gives the two oldest unpinned.
    EXPECT_EQ(index.unpinnedBeyond(4), (Ids{1, 4}));
    EXPECT_TRUE(index.unpinnedBeyond(6).empty());

    // Pinning and unpinning keep the count of unpinned rows exact, also when
    // repeated or given an unknown id.
    index.setPinned(1, true);
    index.setPinned(1, true);
    index.setPinned(99, true);
    EXPECT_EQ(index.unpinnedBeyond(4), (Ids{4}));
    index.setPinned(2, false);
    EXPECT_EQ(index.unpinnedBeyond(4), (Ids{2, 4}));

    // Replacing a row moves it; erasing forgets it.
    index.insert(row(4, number(100)));
    EXPECT_EQ(index.newest()->id, 4);
    EXPECT_TRUE(index.erase(4));
    EXPECT_FALSE(index.erase(4));
    EXPECT_EQ(index.find(4), nullptr);
    EXPECT_EQ(index.recent(0, 2), (Ids{8, 7}));

    index.eraseUnpinned();
    EXPECT_EQ(index.recent(0, 10), (Ids{1}));
    EXPECT_EQ(index.pinned(), (Ids{3, 1}));
    EXPECT_TRUE(index.unpinnedBeyond(0).empty());
    EXPECT_EQ(index.imagePaths(), std::vector<QString>{QStringLiteral("/images/3.png")});

    index.clear();
    EXPECT_EQ(index.newest(), nullptr);
}

}  // namespace
}  // namespace stashbin
