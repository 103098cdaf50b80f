#include "QtPasteboard.h"

#include <QClipboard>
#include <QMimeData>

#include <utility>

namespace stashbin {

QtPasteboard::QtPasteboard(QClipboard* clipboard, std::function<void()> wrote)
    : clipboard_(clipboard),
      wrote_(std::move(wrote)),
      changed_(QObject::connect(clipboard_, &QClipboard::changed, clipboard_,
                                [this](QClipboard::Mode mode) {
                                    if (mode == QClipboard::Clipboard) {
                                        ++changes_;
                                    }
                                })) {}

QtPasteboard::~QtPasteboard() {
    // The lambda holds `this`, but its context object is the clipboard, which outlives us: left
    // connected, a later change would write to freed memory.
    QObject::disconnect(changed_);
}

void QtPasteboard::clear() {
    clipboard_->clear(QClipboard::Clipboard);
}

bool QtPasteboard::writeText(const QString& text) {
    publish(kMimeText, text.toUtf8(), QClipboard::Clipboard);
    return true;
}

bool QtPasteboard::writeImage(const QByteArray& encoded, const QString& mimeType) {
    publish(mimeType, encoded, QClipboard::Clipboard);
    return true;
}

bool QtPasteboard::writeFiles(const QByteArray& uriList, const QByteArray& gnomeCopiedFiles,
                              const QString& text) {
    // Set as raw data, not through QMimeData::setUrls(), which would write
    // the list again in its own form.
    auto* mime = new QMimeData;
    mime->setData(kMimeUriList, uriList);
    mime->setData(kMimeGnomeCopiedFiles, gnomeCopiedFiles);
    mime->setData(kMimeText, text.toUtf8());
    set(mime, QClipboard::Clipboard);
    return true;
}

bool QtPasteboard::writePrimaryText(const QString& text) {
    if (!clipboard_->supportsSelection()) {
        return false;
    }
    publish(kMimeText, text.toUtf8(), QClipboard::Selection);
    return true;
}

void QtPasteboard::publish(const QString& mimeType, const QByteArray& bytes,
                           QClipboard::Mode mode) {
    auto* mime = new QMimeData;
    mime->setData(mimeType, bytes);
    set(mime, mode);
}

void QtPasteboard::set(QMimeData* mime, QClipboard::Mode mode) {
    clipboard_->setMimeData(mime, mode);  // takes ownership of it
    if (mode == QClipboard::Clipboard && wrote_) {
        wrote_();
    }
}

}  // namespace stashbin
