#include "QtPasteboard.h"

#include <QClipboard>
#include <QMimeData>

namespace stashbin {

QtPasteboard::QtPasteboard(QClipboard* clipboard, QObject* parent)
    : QObject(parent), clipboard_(clipboard) {
    connect(clipboard_, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard) {
            ++changeCount_;
        }
    });
}

std::int64_t QtPasteboard::changeCount() const {
    return changeCount_;
}

QStringList QtPasteboard::types() const {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    return mime != nullptr ? mime->formats() : QStringList();
}

QByteArray QtPasteboard::data(const QString& mimeType) const {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    return mime != nullptr ? mime->data(mimeType) : QByteArray();
}

void QtPasteboard::clear() {
    clipboard_->clear(QClipboard::Clipboard);
}

void QtPasteboard::writeText(const QString& text) {
    publish(kMimeText, text.toUtf8());
}

void QtPasteboard::writeImage(const QByteArray& encoded, const QString& mimeType) {
    publish(mimeType, encoded);
}

void QtPasteboard::publish(const QString& mimeType, const QByteArray& bytes) {
    // QClipboard takes ownership of the QMimeData.
    auto* mime = new QMimeData;
    mime->setData(mimeType, bytes);
    clipboard_->setMimeData(mime, QClipboard::Clipboard);
}

}  // namespace stashbin
