#pragma once

#include "Pasteboard.h"

#include <QClipboard>
#include <QMetaObject>

#include <functional>

class QMimeData;

namespace stashbin {

// The system clipboard through Qt's QClipboard: the CLIPBOARD selection, and
// PRIMARY (QClipboard::Selection) on writePrimaryText() only. Qt then serves the data to whoever
// pastes it from the GUI thread's event loop, which is why that loop must never wait on anything:
// our own capture thread reads our writes back like any other copy.
//
// Threads: main (GUI) thread only. Needs a QGuiApplication for its lifetime.
class QtPasteboard final : public Pasteboard {
public:
    // Writes to `clipboard` (normally QGuiApplication::clipboard()), which
    // must outlive this object. `wrote`, when given, is called right after
    // each write to the clipboard (not to PRIMARY, not clear()).
    explicit QtPasteboard(QClipboard* clipboard, std::function<void()> wrote = {});
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    void clear() override;
    // Always true: Qt reports no failure to set the clipboard, and a lost X
    // connection ends the application.
    bool writeText(const QString& text) override;
    bool writeImage(const QByteArray& encoded, const QString& mimeType) override;
    bool writeFiles(const QByteArray& uriList, const QByteArray& gnomeCopiedFiles,
                    const QString& text) override;
    // False where the platform has no selection (QClipboard::supportsSelection()).
    bool writePrimaryText(const QString& text) override;
    // Counts QClipboard::changed() for the CLIPBOARD selection, which Qt
    // emits for our own writes and, through XFixes, for another owner's.
    std::uint64_t changeCount() const override { return changes_; }

private:
    void publish(const QString& mimeType, const QByteArray& bytes, QClipboard::Mode mode);
    void set(QMimeData* mime, QClipboard::Mode mode);

    QClipboard* clipboard_;
    const std::function<void()> wrote_;
    QMetaObject::Connection changed_;
    std::uint64_t changes_ = 0;
};

}  // namespace stashbin
