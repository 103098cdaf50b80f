#pragma once

#include "ClipboardSource.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace stashbin {

class FrontmostApp;
class HistoryService;
class RecordingPause;

// PNG file contents for clipboard image data (TIFF, PNG, ...), or empty when
// the data cannot be decoded or encoded, or is too large to decode safely.
// Called on the capture thread. The application passes PngEncoder::toPng.
using PngConverter = std::function<QByteArray(const QByteArray& imageData)>;

// Records every new clipboard content in the history, from a thread of its
// own (the capture thread), so that no clipboard owner can stall the GUI.
//
// It sleeps until the clipboard gets a new owner. A change after at least
// kMinInterval without a capture is read at once (a program that copies and
// exits is still caught); further changes within kMinInterval of that capture
// are coalesced into one capture at its end, of what is there then. So a burst
// gives at most one capture per kMinInterval, and nothing wakes while nothing
// changes. What was on the clipboard when the monitor started is never read.
//
// A capture reads the offered targets once; an owner that does not answer
// that request (frozen, quit mid-transfer) loses its copy, which is told in
// one line on stderr. Content that a password manager marks as secret (the
// KDE password hint, the concealed and transient markers) is never read or
// recorded. Every read is of the owner whose targets were checked: when
// another owner has taken the clipboard since (the source says Replaced),
// the capture ends at once, records nothing and says nothing, and the new
// owner's copy is captured next as a change of its own.
//
// Text wins: when a plain text is offered (UTF8_STRING or
// text/plain;charset=utf-8, else Latin-1 STRING, else text/plain), the entry
// is that text ("url" when it begins with "http://" or "https://", else
// "text"), even when an image is offered beside it, as a spreadsheet offers
// a picture of the copied cells. An image entry is made only when no text is
// offered (or the text is empty): from PNG data, else TIFF data (converted
// to PNG here, else kept as the bytes came). Each capture hands at most one
// entry to the HistoryService, whose duplicate rule may still drop it. A
// read that fails (a frozen owner, one that quit or refused, a copy over the
// size cap) records nothing, and a text that fails is not replaced by the
// image beside it; a capture that records nothing because of it, or whose
// PNG was over the cap, says so in one line on stderr naming the reason,
// never the content. A read ended by stop() is not reported.
//
// Copied files come first: when text/uri-list is offered (else
// x-special/gnome-copied-files, read only then) and it names a local file
// (file:), or a file manager marks it with gnome-copied-files, the entry is
// of kind "files" with the list as its content (uriListContent()), whatever
// text or image is offered beside it: a file manager's text is the paths. A
// list that names no file (a link dragged from a browser) is passed over for
// the text or image beside it, and recorded as a text (or link) of its URIs
// only when there is neither. A list that fails to arrive is told and
// records nothing, as a text does.
//
// A copy whose source application (the frontmost app when it is captured)
// is one of the ignored apps (setIgnoredApps) is let pass quietly: its owner
// is asked for the list of targets and nothing else, and nothing is recorded
// or told.
//
// While `pause` (when given) says paused, changes are let pass unread: nothing
// copied then is recorded, also not when recording resumes, since the monitor
// reads only on a change.
//
// Threads: construct, start(), stop() and destroy on one thread; the source
// and the frontmost-app reader are then used on the capture thread only, and
// must outlive the monitor, as must the history and `pause`.
class ClipboardMonitor {
public:
    static constexpr std::chrono::milliseconds kMinInterval{500};

    ClipboardMonitor(ClipboardSource& source, const FrontmostApp& frontmostApp,
                     HistoryService& history, PngConverter toPng,
                     const RecordingPause* pause = nullptr);
    ~ClipboardMonitor();

    ClipboardMonitor(const ClipboardMonitor&) = delete;
    ClipboardMonitor& operator=(const ClipboardMonitor&) = delete;

    // Starts the capture thread. Does nothing when it runs already.
    void start();
    // Ends the capture thread: a read in progress is abandoned, nothing of
    // it is recorded. The source is interrupted for good, so the monitor
    // cannot be started again.
    void stop();

    // Source applications whose copies are never read, compared without
    // regard to case; empty names never match. Any thread; applies from the
    // next capture on.
    void setIgnoredApps(QStringList names);

    // One capture of what the clipboard holds now, on the calling thread.
    // For tests and benchmarks; never while the capture thread runs.
    void captureNow();

private:
    void run();
    bool ignores(const QString& sourceApp) const;
    void recordText(QString text, const std::optional<QString>& sourceApp);
    void recordFiles(QString uris, const std::optional<QString>& sourceApp);
    void recordImage(const QByteArray& data, const std::optional<QString>& sourceApp);

    ClipboardSource& source_;
    const FrontmostApp& frontmostApp_;
    HistoryService& history_;
    PngConverter toPng_;
    const RecordingPause* pause_;
    // Replaced whole by setIgnoredApps(), read by the capture thread.
    mutable std::mutex ignoredMutex_;
    std::shared_ptr<const QStringList> ignoredApps_;
    std::thread thread_;
};

}  // namespace stashbin
