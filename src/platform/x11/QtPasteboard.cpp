#include "QtPasteboard.h"

#include <QClipboard>
#include <QMimeData>

namespace stashbin {

QtPasteboard::QtPasteboard(QClipboard* clipboard)
    : clipboard_(clipboard),
      changed_(QObject::connect(clipboard_, &QClipboard::changed, clipboard_,
                                [this](QClipboard::Mode mode) {
                                    if (mode == QClipboard::Clipboard) {
                                        ++changes_;
                                    }
                                })) {}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(changed_);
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
