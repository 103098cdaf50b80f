#pragma once

#include "Pasteboard.h"

#include <QHash>

namespace stashbin::testing {

// An in-memory clipboard for unit tests. Every write (ours or a simulated
// other program's `offer`) raises the change count, as the real one does.
// It records how often each read was made, so tests can prove that a poll
// without a change reads nothing.
class MemoryPasteboard final : public Pasteboard {
public:
    std::int64_t changeCount() const override { return changeCount_; }
    QStringList types() const override {
        ++typesReads;
        return order_;
    }
    QByteArray data(const QString& mimeType) const override {
        ++dataReads;
        return content_.value(mimeType);
    }
    void clear() override { replace({}); }
    void writeText(const QString& text) override { replace({{kMimeText, text.toUtf8()}}); }
    void writeImage(const QByteArray& encoded, const QString& mimeType) override {
        replace({{mimeType, encoded}});
    }

    // Simulates another program taking the clipboard with these (type, data)
    // pairs, in the order it offers them.
    void offer(const QList<QPair<QString, QByteArray>>& entries) { replace(entries); }
    void offerText(const QString& text) { offer({{kMimeText, text.toUtf8()}}); }

    // The data currently held for a type, without counting it as a read.
    QByteArray held(const QString& mimeType) const { return content_.value(mimeType); }
    QStringList heldTypes() const { return order_; }

    mutable int typesReads = 0;
    mutable int dataReads = 0;

private:
    void replace(const QList<QPair<QString, QByteArray>>& entries) {
        content_.clear();
        order_.clear();
        for (const auto& [type, bytes] : entries) {
            order_.append(type);
            content_.insert(type, bytes);
        }
        ++changeCount_;
    }

    std::int64_t changeCount_ = 0;
    QStringList order_;
    QHash<QString, QByteArray> content_;
};

}  // namespace stashbin::testing
