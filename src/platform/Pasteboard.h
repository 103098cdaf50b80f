#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace stashbin {

// MIME types the history reads and writes.
inline const QString kMimeTiff = QStringLiteral("image/tiff");
inline const QString kMimePng = QStringLiteral("image/png");
inline const QString kMimeText = QStringLiteral("text/plain");
// Copied files: a URI list (RFC 2483), and GNOME's list with what to do with
// them ("copy" or "cut" on the first line), which most file managers read.
inline const QString kMimeUriList = QStringLiteral("text/uri-list");
inline const QString kMimeGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

// The system clipboard (on X11: the CLIPBOARD selection) as the history writes
// to it when the user chooses an entry, and the primary selection, written
// only when a paste into a terminal that pastes PRIMARY asks for it. Reading
// is the capture thread's (see ClipboardSource).
//
// Threads: the popup calls it on the GUI thread. Who serves the data to the
// programs that paste it depends on the implementation: Qt's clipboard
// (QtPasteboard, on X11 and through XWayland) serves it from the GUI thread,
// so it is called there only; the Wayland one (WaylandPasteboard) hands it
// to its clipboard source's thread, which serves it, and may be called from
// any thread. Implementations own nothing the caller must free.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Empties the clipboard (this program stops owning it).
    virtual void clear() = 0;

    // Publishes `text` as plain text only (UTF-8), replacing the content.
    // False, writing nothing, when the clipboard cannot be set (the
    // connection it is set through broke).
    virtual bool writeText(const QString& text) = 0;

    // Publishes encoded image bytes under exactly one MIME type (e.g.
    // kMimePng), replacing the content. The bytes are served as given; they
    // are not decoded or re-encoded. False, writing nothing, as writeText().
    virtual bool writeImage(const QByteArray& encoded, const QString& mimeType) = 0;

    // Publishes copied files, replacing the content: `uriList` as
    // text/uri-list, `gnomeCopiedFiles` as x-special/gnome-copied-files, so
    // that a file manager pastes the files, and `text` as plain text
    // (UTF-8, under the same types as writeText()), so that any other
    // program pastes that. The bytes are served as given. False, writing
    // nothing, as writeText().
    virtual bool writeFiles(const QByteArray& uriList, const QByteArray& gnomeCopiedFiles,
                            const QString& text) = 0;

    // Publishes `text` as the primary selection (on X11: PRIMARY), as plain
    // text only, leaving the clipboard as it is. Returns false, writing
    // nothing, where this pasteboard cannot set a primary selection.
    virtual bool writePrimaryText(const QString& text) = 0;

    // A number that grows whenever the clipboard's content (never the primary
    // selection's) changes, by our
    // writes or another program's copy. A copy-back that takes a while
    // compares it before writing, so that it never replaces what the user
    // copied in the meantime.
    virtual std::uint64_t changeCount() const = 0;
};

}  // namespace stashbin
