#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace stashbin {

// MIME types the history reads and writes.
inline const QString kMimeTiff = QStringLiteral("image/tiff");
inline const QString kMimePng = QStringLiteral("image/png");
inline const QString kMimeText = QStringLiteral("text/plain");

// The system clipboard (on X11: the CLIPBOARD selection, never PRIMARY).
//
// Reading another program's clipboard costs a round trip to that program, and a
// frozen owner makes each one wait for a timeout. So a reader asks for
// `types()` once per change and then `data()` only for a type that list
// offered.
//
// Threads: main thread only. Implementations own nothing the caller must free.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // A counter that changes on every change of the clipboard's content or
    // owner, including this program's own writes. Cheap: no round trip.
    virtual std::int64_t changeCount() const = 0;

    // The MIME types the current owner offers; empty when the clipboard is
    // empty or the owner does not answer.
    virtual QStringList types() const = 0;

    // The owner's data for one MIME type; empty when it has none or fails.
    // For kMimeText the bytes are UTF-8.
    virtual QByteArray data(const QString& mimeType) const = 0;

    // Empties the clipboard (this program stops owning it).
    virtual void clear() = 0;

    // Publishes `text` as plain text only (UTF-8), replacing the content.
    virtual void writeText(const QString& text) = 0;

    // Publishes encoded image bytes under exactly one MIME type (e.g.
    // kMimePng), replacing the content. The bytes are served as given; they
    // are not decoded or re-encoded.
    virtual void writeImage(const QByteArray& encoded, const QString& mimeType) = 0;
};

}  // namespace stashbin
