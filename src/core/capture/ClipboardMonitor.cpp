#include "ClipboardMonitor.h"

#include "ClipItem.h"
#include "CopiedFiles.h"
#include "FrontmostApp.h"
#include "HistoryService.h"
#include "Pasteboard.h"
#include "RecordingPause.h"

#include <cstdio>
#include <utility>

namespace stashbin {
namespace {

using SteadyClock = ClipboardSource::Clock;

// Targets a password manager adds to say that the content must not be kept.
const QStringList kSecretMarkers = {
    QStringLiteral("x-kde-passwordManagerHint"),
    QStringLiteral("application/x-nspasteboard-concealed-type"),
    QStringLiteral("org.nspasteboard.ConcealedType"),
    QStringLiteral("org.nspasteboard.TransientType"),
};

// Image targets, best first. X11 programs hold their images as PNG and make
// other formats only when asked, so PNG costs the owner nothing and arrives
// compressed; TIFF would be an uncompressed encode there and a decode and
// re-encode here, and a large image passes the size cap as TIFF long before
// it does as PNG.
const QStringList kImageTargets = {kMimePng, kMimeTiff};

// Text targets, best first, and how their bytes are decoded. A text offered
// is read before any image: it is what a program that offers both copied.
struct TextTarget {
    QString name;
    bool latin1;
};
const std::vector<TextTarget> kTextTargets = {
    {QStringLiteral("UTF8_STRING"), false},
    {QStringLiteral("text/plain;charset=utf-8"), false},
    {QStringLiteral("STRING"), true},
    {QStringLiteral("text/plain"), false},
};

bool marksSecret(const QStringList& targets) {
    for (const QString& marker : kSecretMarkers) {
        if (targets.contains(marker, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

QString classifyText(const QString& text) {
    return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"))
               ? kContentTypeUrl
               : kContentTypeText;
}

// Why a read gave nothing, in words for the log line; null when there is
// nothing to report (data came, or the monitor is stopping).
const char* failureReason(ClipboardData::Status status) {
    switch (status) {
        case ClipboardData::Status::TimedOut:
            return "the program that holds it did not answer in time";
        case ClipboardData::Status::TooLarge:
            return "it is over the size limit";
        case ClipboardData::Status::Refused:
            return "the program that holds it refused to hand it over";
        case ClipboardData::Status::Failed:
            return "the transfer broke off (its owner quit, or the connection to the X server "
                   "or the Wayland compositor broke)";
        case ClipboardData::Status::Ok:
        case ClipboardData::Status::Interrupted:
        case ClipboardData::Status::Replaced:  // the new owner's copy comes next
            break;
    }
    return nullptr;
}

}  // namespace

ClipboardMonitor::ClipboardMonitor(ClipboardSource& source, const FrontmostApp& frontmostApp,
                                   HistoryService& history, PngConverter toPng,
                                   const RecordingPause* pause)
    : source_(source),
      frontmostApp_(frontmostApp),
      history_(history),
      toPng_(std::move(toPng)),
      pause_(pause) {}

ClipboardMonitor::~ClipboardMonitor() {
    stop();
}

void ClipboardMonitor::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void ClipboardMonitor::stop() {
    if (thread_.joinable()) {
        source_.interrupt();
        thread_.join();
    }
}

void ClipboardMonitor::run() {
    std::optional<SteadyClock::time_point> lastCapture;
    bool pending = false;
    for (;;) {
        const SteadyClock::time_point deadline =
            pending ? *lastCapture + kMinInterval : SteadyClock::time_point::max();
        const ClipboardSource::Wake wake = source_.waitForChange(deadline);
        if (wake == ClipboardSource::Wake::Interrupted) {
            return;
        }
        const SteadyClock::time_point now = SteadyClock::now();
        if (wake == ClipboardSource::Wake::Changed && lastCapture &&
            now - *lastCapture < kMinInterval) {
            pending = true;  // read at the end of the interval, with any later change
            continue;
        }
        if (wake == ClipboardSource::Wake::Deadline && !pending) {
            continue;
        }
        if (pause_ != nullptr && pause_->isPaused()) {
            pending = false;  // copied while paused: never read
            continue;
        }
        pending = false;
        lastCapture = now;
        captureNow();
    }
}

void ClipboardMonitor::captureNow() {
    const ClipboardTargets offered = source_.targets();
    if (offered.status != ClipboardData::Status::Ok) {
        // No owner (Refused) is no copy; an owner that does not say what it
        // offers has lost its copy.
        if (offered.status != ClipboardData::Status::Refused) {
            if (const char* reason = failureReason(offered.status)) {
                std::fprintf(stderr, "stashbin: a copy was not recorded: %s\n", reason);
            }
        }
        return;
    }
    const QStringList& targets = offered.names;
    if (targets.isEmpty() || marksSecret(targets)) {
        return;
    }
    std::optional<QString> sourceApp = frontmostApp_.name();
    if (sourceApp && sourceApp->isEmpty()) {
        sourceApp.reset();
    }
    if (sourceApp && ignores(*sourceApp)) {
        return;  // a program the user keeps out: never read, quietly
    }
    // The first read that failed, told in one line at the end: when nothing
    // was recorded, or when the copy was too large (a lesser image format may
    // have been recorded instead, but the image as offered is lost).
    const char* failedWhat = nullptr;
    ClipboardData::Status failure = ClipboardData::Status::Ok;
    bool replaced = false;
    auto read = [&](const QString& target, const char* what) -> std::optional<QByteArray> {
        ClipboardData data = source_.read(target);
        if (data.status == ClipboardData::Status::Replaced) {
            replaced = true;
            return std::nullopt;
        }
        if (data.status != ClipboardData::Status::Ok && failedWhat == nullptr) {
            failedWhat = what;
            failure = data.status;
        }
        if (data.status != ClipboardData::Status::Ok || data.bytes.isEmpty()) {
            return std::nullopt;
        }
        return std::move(data.bytes);
    };
    auto reportFailure = [&](bool recorded) {
        const char* reason = failedWhat != nullptr ? failureReason(failure) : nullptr;
        if (reason != nullptr && (!recorded || failure == ClipboardData::Status::TooLarge)) {
            std::fprintf(stderr, "stashbin: a copied %s was not recorded: %s\n", failedWhat,
                         reason);
        }
    };

    // Copied files: their URI list, which a file manager offers beside the
    // paths as text (or alone). gnome-copied-files is read only where no
    // uri-list is offered: a file manager that cut the files may take the
    // read of it for the paste that moves them (PCManFM then lets go of the
    // clipboard).
    std::optional<QString> uris;  // a URI list that names no file: a text
    const bool offersUriList = targets.contains(kMimeUriList);
    const bool offersGnomeFiles = targets.contains(kMimeGnomeCopiedFiles);
    if (offersUriList || offersGnomeFiles) {
        std::optional<QByteArray> bytes =
            read(offersUriList ? kMimeUriList : kMimeGnomeCopiedFiles, "file list");
        if (replaced) {
            return;
        }
        if (!bytes && failedWhat != nullptr) {
            reportFailure(false);  // the paths beside it are not what was copied
            return;
        }
        if (bytes) {
            uris = offersUriList ? uriListContent(*bytes) : gnomeCopiedFilesContent(*bytes);
            bytes.reset();
            // A file manager's own marker makes any URI a file (sftp://, trash:
            // in GNOME's); a bare list, as of a link dragged from a browser,
            // counts only when it names a local file.
            if (uris && (offersGnomeFiles || namesLocalFile(*uris))) {
                recordFiles(std::move(*uris), sourceApp);
                return;
            }
        }
    }

    for (const TextTarget& target : kTextTargets) {
        if (!targets.contains(target.name)) {
            continue;
        }
        std::optional<QByteArray> bytes = read(target.name, "text");
        if (replaced) {
            return;  // another owner's copy, captured next: nothing of this one
        }
        if (!bytes) {
            if (failedWhat != nullptr) {
                // The owner offered text and failed to give it: the picture
                // beside it is not what was copied.
                reportFailure(false);
                return;
            }
            break;  // an empty text: the image, if one is offered
        }
        QString text = target.latin1 ? QString::fromLatin1(*bytes) : QString::fromUtf8(*bytes);
        bytes.reset();  // a huge copy is held once, not twice, from here on
        recordText(std::move(text), sourceApp);
        return;
    }
    for (const QString& target : kImageTargets) {
        if (!targets.contains(target)) {
            continue;
        }
        const auto data = read(target, "image");
        if (replaced) {
            return;
        }
        if (data) {
            recordImage(*data, sourceApp);
            reportFailure(true);
            return;
        }
    }
    if (uris) {
        // Neither text nor image beside it: the URIs are what was copied.
        recordText(std::move(*uris), sourceApp);
        return;
    }
    reportFailure(false);
}

void ClipboardMonitor::setIgnoredApps(QStringList names) {
    auto list = std::make_shared<const QStringList>(std::move(names));
    const std::lock_guard lock(ignoredMutex_);
    ignoredApps_ = std::move(list);
}

bool ClipboardMonitor::ignores(const QString& sourceApp) const {
    std::shared_ptr<const QStringList> ignored;
    {
        const std::lock_guard lock(ignoredMutex_);
        ignored = ignoredApps_;
    }
    return ignored && ignored->contains(sourceApp, Qt::CaseInsensitive);
}

void ClipboardMonitor::recordText(QString text, const std::optional<QString>& sourceApp) {
    ClipItem item;
    item.contentType = classifyText(text);
    item.content = std::move(text);
    item.sourceApp = sourceApp;
    history_.saveText(std::move(item));
}

void ClipboardMonitor::recordFiles(QString uris, const std::optional<QString>& sourceApp) {
    ClipItem item;
    item.contentType = kContentTypeFiles;
    item.content = std::move(uris);
    item.sourceApp = sourceApp;
    history_.saveText(std::move(item));
}

void ClipboardMonitor::recordImage(const QByteArray& data,
                                   const std::optional<QString>& sourceApp) {
    QByteArray png = toPng_ ? toPng_(data) : QByteArray();
    history_.saveImage(png.isEmpty() ? data : std::move(png), sourceApp);
}

}  // namespace stashbin
