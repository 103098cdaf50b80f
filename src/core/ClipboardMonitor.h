#pragma once

#include "Clock.h"
#include "FullDiskEpisode.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <optional>

namespace stashbin {

class ClipboardStore;
class FrontmostApp;
class Pasteboard;

// PNG file contents for clipboard image data (TIFF, PNG, ...), or empty when
// the data cannot be decoded or encoded. The application passes
// PngEncoder::toPng; it lives in the platform layer because it needs Qt Gui.
using PngConverter = std::function<QByteArray(const QByteArray& imageData)>;

// Records every new clipboard content in the history.
//
// Every 0.5 s (after start()) it compares the pasteboard's change count with
// the last one seen. On a difference it takes the new count first, so a
// change is looked at exactly once whatever it holds, then reads the
// frontmost application's name and the offered types (once), and records the
// first usable of: TIFF data, PNG data (an image item), a non-empty plain text
// (a "url" item when it begins with "http://" or "https://", else "text").
// Several changes between two polls give one capture, of what is there at the
// poll. Content that a password manager marks as secret (the KDE password
// hint, the concealed and transient markers) is never read or recorded.
//
// An image is written through ImageFolder::writeNew as a new
// `<imagesDirectory>/<UUID>.png` (upper-case UUID, mode 0600, complete and
// synced before it gets its name): PNG from the converter, else the bytes as
// they came. A write that fails leaves no file and saves no item (a row naming
// a missing picture would be a lost copy shown as kept), with one line on
// stderr. A failed save (StoreError) drops the item, removes its image file,
// prints one line on stderr, and the monitor carries on with the next change.
// A full disk (ENOSPC, SQLITE_FULL) is reported once per episode
// (FullDiskEpisode): from its first failure to the next successful save.
//
// Every poll that finds a change hands at most one item to
// ClipboardStore::save(), whose duplicate rule may still drop it.
//
// Threads: main thread only; the store, pasteboard and frontmost-app source
// must outlive the monitor. The monitor owns its timer; no exception leaves a
// poll run by the timer.
class ClipboardMonitor final : public QObject {
    Q_OBJECT

public:
    // Reads the pasteboard's current change count, so whatever is on the
    // clipboard now is never recorded. Does not start polling.
    ClipboardMonitor(ClipboardStore& store, const Pasteboard& pasteboard,
                     const FrontmostApp& frontmostApp, QString imagesDirectory, Clock clock,
                     PngConverter toPng, QObject* parent = nullptr);

    // (Re)starts the repeating 0.5 s timer on the calling thread's event loop;
    // the first poll comes 0.5 s from now.
    void start();
    // Stops polling; start() resumes it. Changes made meanwhile are seen at
    // the next poll as one change.
    void stop();

    // One poll, as the timer runs it. Public for tests and benchmarks.
    void checkPasteboard();

private:
    void poll();
    void recordText(const QString& text, const std::optional<QString>& sourceApp);
    void recordImage(const QByteArray& data, const std::optional<QString>& sourceApp);
    // One stderr line for a lost item; on a full disk only the first of an episode.
    void reportFailure(const char* what, const char* reason, bool diskFull);

    ClipboardStore& store_;
    const Pasteboard& pasteboard_;
    const FrontmostApp& frontmostApp_;
    QString imagesDirectory_;
    Clock clock_;
    PngConverter toPng_;
    QTimer timer_;
    std::int64_t lastChangeCount_;
    FullDiskEpisode fullDisk_;
};

}  // namespace stashbin
