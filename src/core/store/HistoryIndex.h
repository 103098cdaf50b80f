#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace stashbin {

// The value of a row's `createdAt` column as SQLite orders it: every number
// before every text, numbers by value, texts byte by byte (BINARY collation).
// Any other storage class (NULL, BLOB) sorts as SQLite does: NULL first, BLOB
// last.
struct SortKey {
    enum class Kind { Null, Number, Text, Blob };
    Kind kind = Kind::Null;
    double number = 0;
    QByteArray bytes;  // Text and Blob

    static SortKey text(QByteArray utf8) { return {Kind::Text, 0, std::move(utf8)}; }

    friend bool operator<(const SortKey& a, const SortKey& b);
    friend bool operator==(const SortKey&, const SortKey&) = default;
};

// The order of every row of the history, in memory: what the lists, the
// duplicate rule and the trim need to know without reading the table. The
// store is the only writer of the table, so after it has been built from a
// scan it is kept exact by applying each committed change; a commit by
// another connection means building it again.
//
// Rows are ordered by `createdAt` as SQLite's ORDER BY orders them; rows with
// equal dates by id.
//
// Threads: not thread-safe; owned by the store and used on its thread.
class HistoryIndex {
public:
    struct Row {
        std::int64_t id = 0;
        SortKey createdAt;
        bool isPinned = false;
        bool isImage = false;
        std::optional<QString> imagePath;
        // What a search result needs besides the content, which sits before
        // these columns in the file: kept here so that a search never walks
        // past a large content to read them.
        QString contentType;
        std::optional<QString> sourceApp;
    };

    void clear();
    // Adds a row; an id that is there already is replaced.
    void insert(Row row);
    // Removes the row with that id; returns false when there was none.
    bool erase(std::int64_t id);
    void setPinned(std::int64_t id, bool pinned);
    // Removes every unpinned row.
    void eraseUnpinned();

    const Row* find(std::int64_t id) const;

    // The newest row of any kind, or null when there is none.
    const Row* newest() const;
    // Texts and links, newest first, `offset` skipped, at most `limit`.
    std::vector<std::int64_t> recent(std::int64_t offset, std::int64_t limit) const;
    // Every pinned row, newest first.
    std::vector<std::int64_t> pinned() const;
    // At most `limit` image rows, newest first.
    std::vector<std::int64_t> images(std::int64_t limit) const;
    // The unpinned rows beyond the newest `keep`, oldest first.
    std::vector<std::int64_t> unpinnedBeyond(std::int64_t keep) const;
    // Every image path a row names.
    std::vector<QString> imagePaths() const;

private:
    struct Position {
        SortKey createdAt;
        std::int64_t id;
        friend bool operator<(const Position& a, const Position& b) {
            if (a.createdAt < b.createdAt)
                return true;
            if (b.createdAt < a.createdAt)
                return false;
            return a.id < b.id;
        }
    };

    template <class Keep>
    std::vector<std::int64_t> newestWhere(std::int64_t offset, std::int64_t limit,
                                          Keep&& keep) const;

    std::set<Position> order_;
    std::unordered_map<std::int64_t, Row> byId_;
    std::int64_t unpinned_ = 0;
};

}  // namespace stashbin
