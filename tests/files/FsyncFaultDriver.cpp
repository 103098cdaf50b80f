// Saves texts and images the way the capture does (image file first, then the
// row) while fsync fails now and then, and prints for each whether the save
// was reported done or lost:
//
//   fsync_fault_driver DATA_DIR FLAG_FILE COUNT
//   -> "saved text-3", "lost image-4", ...
//
// Faults are switched on (FLAG_FILE created) for every third save and for a
// run of saves in the middle. Run under LD_PRELOAD of the fsync fault shim;
// fsync_fault.sh checks the history afterwards without it.
#include "ClipItem.h"
#include "ClipboardStore.h"
#include "ImageFolder.h"
#include "StoreError.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>

using namespace stashbin;

namespace {

bool saveOne(ClipboardStore& store, int i) {
    ClipItem item;
    item.createdAt = QDateTime::currentDateTimeUtc().addMSecs(i);
    const QString name = QStringLiteral("%1-%2").arg(i % 2 ? "image" : "text").arg(i);
    item.sourceApp = name;
    if (i % 2 == 0) {
        item.content = name;
        try {
            store.save(item);
            return true;
        } catch (const StoreError&) {
            return false;
        }
    }
    const ImageFolder folder(store.imagesDirectory());
    const ImageFolder::Written file = folder.writeNew(QByteArray(20000, 'i') + name.toUtf8());
    if (!file.ok()) {
        return false;
    }
    item.content = kImageLabel;
    item.contentType = kContentTypeImage;
    item.isImage = true;
    item.imagePath = file.path;
    try {
        store.save(item);
        return true;
    } catch (const StoreError&) {
        folder.removeOwned(file.path);
        return false;
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DATA_DIR FLAG_FILE COUNT\n", argv[0]);
        return 2;
    }
    const QString flag = QString::fromLocal8Bit(argv[2]);
    const int count = std::atoi(argv[3]);
    try {
        ClipboardStore store(QString::fromLocal8Bit(argv[1]));
        for (int i = 0; i < count; ++i) {
            const bool fault = i % 3 == 2 || (i >= count / 2 && i < count / 2 + 4);
            if (fault) {
                QFile(flag).open(QIODevice::WriteOnly);
            }
            const bool saved = saveOne(store, i);
            QFile::remove(flag);
            std::printf("%s %s-%d\n", saved ? "saved" : "lost", i % 2 ? "image" : "text", i);
        }
    } catch (const StoreError& e) {
        std::fprintf(stderr, "fsync_fault_driver: %s\n", e.what());
        return 1;
    }
    return 0;
}
