#pragma once

#include "Pasteboard.h"

#include <QObject>

class QClipboard;

namespace stashbin {

// The system clipboard through Qt's QClipboard, CLIPBOARD selection only
// (PRIMARY is never read or written).
//
// changeCount() is a counter this object raises on every
// QClipboard::changed(QClipboard::Clipboard). On xcb Qt emits that from XFixes
// for every change of owner, and for this process's own writes, so the counter
// moves exactly when a poller must look again. Reading it costs nothing.
//
// Reading another program's clipboard is a request to that program which
// blocks the calling thread until it answers or Qt's timeout passes. So
// types() asks for the offered formats once (Qt keeps the list until the owner
// changes) and data() converts exactly the one type asked for. This class
// never calls QMimeData::hasImage()/imageData()/hasText()/text(), which make
// several requests each, and never keeps a QMimeData pointer between calls:
// Qt replaces that object when the owner changes during event processing.
//
// Threads: main (GUI) thread only. Needs a QGuiApplication for its lifetime.
class QtPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT

public:
    // Watches `clipboard` (normally QGuiApplication::clipboard()), which must
    // outlive this object.
    explicit QtPasteboard(QClipboard* clipboard, QObject* parent = nullptr);

    std::int64_t changeCount() const override;
    QStringList types() const override;
    QByteArray data(const QString& mimeType) const override;
    void clear() override;
    void writeText(const QString& text) override;
    void writeImage(const QByteArray& encoded, const QString& mimeType) override;

private:
    void publish(const QString& mimeType, const QByteArray& bytes);

    QClipboard* clipboard_;
    std::int64_t changeCount_ = 0;
};

}  // namespace stashbin
