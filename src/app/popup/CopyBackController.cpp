#include "CopyBackController.h"

#include "CopyBack.h"
#include "HistoryService.h"
#include "HistorySnapshot.h"
#include "Pasteboard.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <cstdio>
#include <utility>

namespace stashbin {
namespace {

constexpr const char* kRefused = "the clipboard cannot be set";

}  // namespace

CopyBackController::CopyBackController(HistoryService& history, Pasteboard& pasteboard,
                                       ImageFileReader images, std::function<void()> dismiss,
                                       std::chrono::milliseconds deadline, QObject* parent)
    : QObject(parent),
      history_(history),
      pasteboard_(pasteboard),
      images_(std::move(images)),
      dismiss_(std::move(dismiss)) {
    deadline_.setSingleShot(true);
    deadline_.setInterval(deadline);
    connect(&deadline_, &QTimer::timeout, this,
            [this] { giveUp("the entry was not ready in time"); });
}

void CopyBackController::choose(const ClipItem& item, CopyBackFollowUp followUp) {
    // Tested before followUp_ is assigned, since a second choice would otherwise replace the
    // follow-up of the one still waiting.
    if (pending_) {
        return;
    }
    followUp_ = std::move(followUp);
    if (item.isImage) {
        chooseImage(item);
    } else {
        chooseText(item);
    }
}

CopyBackController::Written CopyBackController::writeWhole(const QString& contentType,
                                                           const QString& content) {
    if (contentType == kContentTypeFiles) {
        std::optional<QString> text =
            copyFilesToPasteboard(pasteboard_, content, followUp_.forCommandLine);
        return Written{text.has_value(), std::move(text)};
    }
    return Written{copyTextToPasteboard(pasteboard_, content), content};
}

void CopyBackController::chooseText(const ClipItem& item) {
    if (HistorySnapshot::isWhole(item) || !item.id) {
        const Written written = writeWhole(item.contentType, item.content);
        if (!written.taken) {
            giveUp(kRefused);
            return;
        }
        complete(written.text);
        return;
    }
    const std::uint64_t ticket = begin();
    // The service outlives every popup; the guard drops a reply for a
    // controller that is gone.
    history_.fetchItem(*item.id, [self = QPointer(this), ticket](std::optional<ClipItem> whole) {
        if (!self) {
            return;
        }
        if (!whole) {
            self->finish(ticket, nullptr, "the entry could not be read from the history");
            return;
        }
        self->finish(
            ticket,
            [self, kind = std::move(whole->contentType), content = std::move(whole->content)] {
                return self->writeWhole(kind, content);
            },
            nullptr);
    });
}

void CopyBackController::chooseImage(const ClipItem& item) {
    const std::uint64_t ticket = begin();
    // The continuation runs on the GUI thread, and not at all once this
    // controller is gone.
    QtConcurrent::run([files = images_, path = item.imagePath]() -> std::optional<ImageCopy> {
        // An exception leaving the worker would skip the continuation below, and the copy-back
        // would stay pending until the deadline. An empty result ends it at once.
        try {
            return prepareImageCopy(files, path);
        } catch (...) {
            return std::nullopt;  // out of memory: nothing is copied
        }
    }).then(this, [this, ticket](std::optional<ImageCopy> image) {
        if (!image) {
            finish(ticket, nullptr, "the image file is missing or damaged");
            return;
        }
        finish(
            ticket,
            [this, image = std::move(*image)] {
                return Written{publishImageCopy(pasteboard_, image), std::nullopt};
            },
            nullptr);
    });
}

std::uint64_t CopyBackController::begin() {
    pending_ = true;
    clipboardAtChoice_ = pasteboard_.changeCount();
    deadline_.start();
    // If choice 1 times out and choice 2 is pending, a late reply for 1 finds pending_ true again;
    // only its ticket, 1 against 2, shows that it is stale.
    return ++ticket_;
}

void CopyBackController::finish(std::uint64_t ticket, const std::function<Written()>& write,
                                const char* why) {
    if (!pending_ || ticket != ticket_) {
        return;  // given up on already: nothing is written late
    }
    if (!write) {
        giveUp(why);
        return;
    }
    if (pasteboard_.changeCount() != clipboardAtChoice_) {
        giveUp("the clipboard changed meanwhile and keeps the newer content");
        return;
    }
    // The pending state ends before the write, so the follow-up and the dismissal already see
    // isPending() as false and the timer can no longer fire.
    pending_ = false;
    deadline_.stop();
    const Written written = write();
    if (!written.taken) {
        giveUp(kRefused);
        return;
    }
    complete(written.text);
}

void CopyBackController::complete(const std::optional<QString>& text) {
    // Taken out first: the follow-up belongs to this choice only.
    const CopyBackFollowUp followUp = std::exchange(followUp_, {});
    // Without a text, as after an image, this is false and the primary selection is not touched.
    const bool primaryWritten =
        followUp.alsoPrimary && text && copyTextToPrimary(pasteboard_, *text);
    if (followUp.afterWrite) {
        followUp.afterWrite(primaryWritten);
    }
    if (dismiss_) {
        dismiss_();
    }
}

// Also called when nothing is pending, for a refused write; resetting the flag and stopping an
// idle timer then have no effect.
void CopyBackController::giveUp(const char* why) {
    pending_ = false;
    followUp_ = {};
    deadline_.stop();
    std::fprintf(stderr, "stashbin: nothing copied: %s\n", why);
}

}  // namespace stashbin
