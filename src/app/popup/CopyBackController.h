#pragma once

#include "ClipItem.h"
#include "ImageFileReader.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace stashbin {

class HistoryService;
class Pasteboard;

// What a copy-back does after its write besides the dismissal, for a paste
// into the window the user came from.
struct CopyBackFollowUp {
    // Publish a text entry as the primary selection too (see
    // copyTextToPrimary); never an image.
    bool alsoPrimary = false;
    // The paste goes into a terminal: a files entry gives its paths as shell
    // words on one line rather than one per line (see copyFilesToPasteboard).
    bool forCommandLine = false;
    // Runs after the write and before the dismissal, only when the entry was
    // written; gets whether the primary selection was set as asked (false
    // when it was not asked for or could not be set).
    std::function<void(bool primaryWritten)> afterWrite;
};

// Puts the entry the user chose back on the clipboard, then dismisses the
// popup: the one owner of "a copy-back is pending", its deadline and the
// dismissal afterwards. Holds no widget.
//
// choose():
//   - A text whose listed content is whole is written at once, then the
//     popup is dismissed.
//   - A text whose preview is cut is read whole on the history's thread
//     first; an image entry (in any tab) has its file read and checked on a
//     worker (prepareImageCopy). Meanwhile the copy-back is pending: the popup
//     stays open and further choices are ignored. When the data arrives it
//     is written and the popup dismissed.
//   - A files entry is written as copied files (copyFilesToPasteboard), read
//     whole first as a text is when its preview is cut.
//   - Nothing else is ever written: an image's label never stands in for
//     the image.
//
// A pending copy-back writes nothing, and does not dismiss, when:
//   - the data cannot be had (entry gone, read failed, image file missing
//     or damaged),
//   - the clipboard changed since the choice (Pasteboard::changeCount(): the
//     user or a program copied something else meanwhile, which stays),
//   - the deadline passed first; whatever arrives later is dropped.
// Each of these prints one line on stderr and ends the pending state, so the
// popup stays open with the clipboard as it was and takes another choice.
// A controller destroyed while a copy-back is pending writes nothing later.
//
// A write the pasteboard refuses (Pasteboard::writeText() or writeImage()
// false: the clipboard cannot be set, as when the Wayland connection broke),
// pending or not, is told the same way: one line, the popup stays open, and
// the follow-up does not run.
//
// A follow-up given to choose() belongs to that choice only: it runs after
// the write, and never when nothing was written.
//
// `dismiss` is called as the last thing after a write; it may hide the popup
// or deleteLater() it (and this controller), but must not delete either
// synchronously.
//
// Threads: GUI thread only (it owns the clipboard). `history` and
// `pasteboard` must outlive the controller.
class CopyBackController : public QObject {
    Q_OBJECT

public:
    // Long enough for a read of a 128 MiB image file or a short lock wait,
    // short enough that a popup that waits is not taken for a hung one.
    static constexpr std::chrono::milliseconds kDefaultDeadline{3000};

    CopyBackController(HistoryService& history, Pasteboard& pasteboard, ImageFileReader images,
                       std::function<void()> dismiss,
                       std::chrono::milliseconds deadline = kDefaultDeadline,
                       QObject* parent = nullptr);

    // Copies `item` back as described above, then runs `followUp`. Ignored
    // while one is pending.
    void choose(const ClipItem& item, CopyBackFollowUp followUp = {});

    // Whether a copy-back waits for its data.
    bool isPending() const { return pending_; }

private:
    // Starts a pending copy-back and returns its ticket.
    std::uint64_t begin();
    // What a write did: whether the pasteboard took it, and the text written
    // (absent for an image).
    struct Written {
        bool taken = false;
        std::optional<QString> text;
    };
    // Ends the pending copy-back `ticket` (nothing when it is over already):
    // runs `write` and completes when the clipboard has not changed
    // meanwhile and the write was taken, else reports. A null `write` means
    // the data could not be had: `why`.
    void finish(std::uint64_t ticket, const std::function<Written()>& write, const char* why);
    void giveUp(const char* why);
    // After a write: the primary selection and the follow-up, then the
    // dismissal. `text` is the text written, absent for an image.
    void complete(const std::optional<QString>& text);
    void chooseText(const ClipItem& item);
    // Writes a text or files entry whose content is whole.
    Written writeWhole(const QString& contentType, const QString& content);
    void chooseImage(const ClipItem& item);

    HistoryService& history_;
    Pasteboard& pasteboard_;
    const ImageFileReader images_;
    const std::function<void()> dismiss_;
    QTimer deadline_;

    bool pending_ = false;
    std::uint64_t ticket_ = 0;             // of the latest copy-back
    std::uint64_t clipboardAtChoice_ = 0;  // changeCount() when it began
    CopyBackFollowUp followUp_;            // of the latest choice
};

}  // namespace stashbin
