#pragma once

#include "Pasteboard.h"

#include <QHash>

namespace stashbin::testing {

// An in-memory clipboard for unit tests: keeps what was written last and
// counts the writes.
class MemoryPasteboard final : public Pasteboard {
public:
    // Writes of the clipboard are refused (false, nothing written) while
    // `writable` is false, as when the connection to the clipboard broke.
    bool writable = true;
    void clear() override {
        if (writable) {
            replace({});
        }
    }
    bool writeText(const QString& text) override {
        if (!writable) {
            return false;
        }
        replace({{kMimeText, text.toUtf8()}});
        return true;
    }
    bool writeImage(const QByteArray& encoded, const QString& mimeType) override {
        if (!writable) {
            return false;
        }
        replace({{mimeType, encoded}});
        return true;
    }

    bool writeFiles(const QByteArray& uriList, const QByteArray& gnomeCopiedFiles,
                    const QString& text) override {
        if (!writable) {
            return false;
        }
        replace({{kMimeUriList, uriList},
                 {kMimeGnomeCopiedFiles, gnomeCopiedFiles},
                 {kMimeText, text.toUtf8()}});
        return true;
    }

    // PRIMARY: kept apart, and not counted as a change of the clipboard.
    // Refused while `primarySupported` is false.
    bool primarySupported = true;
    bool writePrimaryText(const QString& text) override {
        if (!primarySupported) {
            return false;
        }
        primary_ = text;
        ++primaryWrites_;
        return true;
    }
    const QString& primary() const { return primary_; }
    int primaryWrites() const { return primaryWrites_; }

    // The data currently held for a type, without counting it as a read.
    QByteArray held(const QString& mimeType) const { return content_.value(mimeType); }
    QStringList heldTypes() const { return order_; }

    // How many writes (clear included) were made.
    int writes() const { return static_cast<int>(changeCount_); }
    std::uint64_t changeCount() const override { return changeCount_; }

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

    std::uint64_t changeCount_ = 0;
    QString primary_;
    int primaryWrites_ = 0;
    QStringList order_;
    QHash<QString, QByteArray> content_;
};

}  // namespace stashbin::testing
