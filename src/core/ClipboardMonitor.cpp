#include "ClipboardMonitor.h"

#include "ClipItem.h"
#include "ClipboardStore.h"
#include "FrontmostApp.h"
#include "ImageFolder.h"
#include "Pasteboard.h"
#include "StoreError.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

namespace stashbin {
namespace {

constexpr std::chrono::milliseconds kPollInterval{500};

// Types a password manager adds to say that the content must not be kept.
const QStringList kSecretMarkers = {
    QStringLiteral("x-kde-passwordManagerHint"),
    QStringLiteral("application/x-nspasteboard-concealed-type"),
    QStringLiteral("org.nspasteboard.ConcealedType"),
    QStringLiteral("org.nspasteboard.TransientType"),
};

bool marksSecret(const QStringList& types) {
    for (const QString& marker : kSecretMarkers) {
        if (types.contains(marker, Qt::CaseInsensitive)) {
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

void reportLostItem(const char* what, const char* reason) {
    std::fprintf(stderr, "stashbin: a copied %s was not added to the history: %s\n", what, reason);
}

}  // namespace

ClipboardMonitor::ClipboardMonitor(ClipboardStore& store, const Pasteboard& pasteboard,
                                   const FrontmostApp& frontmostApp, QString imagesDirectory,
                                   Clock clock, PngConverter toPng, QObject* parent)
    : QObject(parent),
      store_(store),
      pasteboard_(pasteboard),
      frontmostApp_(frontmostApp),
      imagesDirectory_(std::move(imagesDirectory)),
      clock_(std::move(clock)),
      toPng_(std::move(toPng)),
      lastChangeCount_(pasteboard.changeCount()) {
    timer_.setInterval(kPollInterval);
    connect(&timer_, &QTimer::timeout, this, &ClipboardMonitor::poll);
}

void ClipboardMonitor::start() {
    timer_.start();
}

void ClipboardMonitor::stop() {
    timer_.stop();
}

void ClipboardMonitor::poll() {
    // The timer's slot: nothing may escape into Qt's event loop.
    try {
        checkPasteboard();
    } catch (const std::exception& e) {
        reportLostItem("item", e.what());
    }
}

void ClipboardMonitor::checkPasteboard() {
    const std::int64_t count = pasteboard_.changeCount();
    if (count == lastChangeCount_) {
        return;
    }
    // Consumed before anything is read: a change is looked at once, whatever
    // it holds and however its reading ends.
    lastChangeCount_ = count;

    std::optional<QString> sourceApp = frontmostApp_.name();
    if (sourceApp && sourceApp->isEmpty()) {
        sourceApp.reset();
    }

    const QStringList types = pasteboard_.types();
    if (types.isEmpty() || marksSecret(types)) {
        return;
    }
    for (const QString& imageType : {kMimeTiff, kMimePng}) {
        if (!types.contains(imageType)) {
            continue;
        }
        const QByteArray data = pasteboard_.data(imageType);
        if (!data.isEmpty()) {
            recordImage(data, sourceApp);
            return;
        }
    }
    if (types.contains(kMimeText)) {
        const QByteArray utf8 = pasteboard_.data(kMimeText);
        if (!utf8.isEmpty()) {
            recordText(QString::fromUtf8(utf8), sourceApp);
        }
    }
}

void ClipboardMonitor::recordText(const QString& text, const std::optional<QString>& sourceApp) {
    ClipItem item;
    item.content = text;
    item.contentType = classifyText(text);
    item.sourceApp = sourceApp;
    item.createdAt = clock_();
    try {
        store_.save(item);
        fullDisk_.saved();
    } catch (const StoreError& e) {
        reportFailure("text", e.what(), FullDiskEpisode::isFullSqlite(e.code()));
    }
}

void ClipboardMonitor::recordImage(const QByteArray& data,
                                   const std::optional<QString>& sourceApp) {
    const ImageFolder folder(imagesDirectory_);
    const QByteArray png = toPng_(data);
    const ImageFolder::Written file = folder.writeNew(png.isEmpty() ? data : png);
    if (!file.ok()) {
        reportFailure("image", file.message(imagesDirectory_).toLocal8Bit().constData(),
                      file.diskFull());
        return;
    }

    ClipItem item;
    item.content = kImageLabel;
    item.contentType = kContentTypeImage;
    item.sourceApp = sourceApp;
    item.isImage = true;
    item.imagePath = file.path;
    item.createdAt = clock_();  // after the file is written
    try {
        store_.save(item);
        fullDisk_.saved();
    } catch (const StoreError& e) {
        folder.removeOwned(file.path);
        reportFailure("image", e.what(), FullDiskEpisode::isFullSqlite(e.code()));
    }
}

void ClipboardMonitor::reportFailure(const char* what, const char* reason, bool diskFull) {
    if (!diskFull) {
        reportLostItem(what, reason);
    } else if (fullDisk_.failed()) {
        std::fprintf(stderr,
                     "stashbin: the disk is full: copies are not added to the history until "
                     "space is freed (%s)\n",
                     reason);
    }
}

}  // namespace stashbin
