// The popup's images off the GUI thread, on the offscreen platform: thumbnails
// made on a worker (bombs refused before decoding, PNGs of every layout and
// beyond the side limit decoded reduced, failures remembered, files
// revalidated, pictures kept in the desktop's thumbnail cache), the GUI thread answering while a
// large picture decodes, and image copy-back refusing whatever is not a regular file of the images
// directory without ever blocking.
//
// A process of its own: the memory checks read the process's peak resident
// size, so the bomb cases run first, before anything large is allocated.

#include "ClipListModel.h"
#include "ClipboardStore.h"
#include "CopyBack.h"
#include "DesktopThumbnails.h"
#include "HistoryService.h"
#include "ImageFileReader.h"
#include "ImageRow.h"
#include "MainPopover.h"
#include "MemoryPasteboard.h"
#include "RowThumbnail.h"
#include "SampleItems.h"
#include "ThumbnailCache.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QListView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace stashbin;
using stashbin::testing::MemoryPasteboard;
using Status = ThumbnailCache::Status;

namespace {

// Peak resident size of this process so far, in MiB.
double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffU;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320U & (0U - (crc & 1U)));
        }
    }
    return ~crc;
}

QByteArray bigEndian(quint32 value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

QByteArray pngChunk(const char* type, const QByteArray& data) {
    const QByteArray typed = QByteArray(type, 4) + data;
    return bigEndian(quint32(data.size())) + typed + bigEndian(crc32(typed));
}

// A PNG made by hand: the IHDR announces width x height (bit depth, colour
// type and interlacing as given), and the IDAT holds `raw` compressed,
// whatever it is.
QByteArray handMadePng(quint32 width, quint32 height, char bitDepth, char colourType,
                       const QByteArray& raw, char interlace = 0) {
    QByteArray header = bigEndian(width) + bigEndian(height);
    const char rest[] = {bitDepth, colourType, 0, 0, interlace};  // compression, filter
    header += QByteArray(rest, sizeof rest);
    // qCompress prefixes the zlib stream with its length: not part of PNG.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("IDAT", qCompress(raw, 9).mid(4)) + pngChunk("IEND", {});
}

}  // namespace

class PopupImagesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // First: they measure the process's peak memory.
    void bombsAreRefusedWithoutDecoding_data();
    void bombsAreRefusedWithoutDecoding();
    void tallScreenshotIsDecodedReducedOrRefused_data();
    void tallScreenshotIsDecodedReducedOrRefused();

    void reducedDecodeKeepsEveryLayout_data();
    void reducedDecodeKeepsEveryLayout();
    void thumbnailIsKeptInTheDesktopCache();
    void thumbnailsGoWithTheirEntry_data();
    void thumbnailsGoWithTheirEntry();
    void desktopCacheFailuresAreHarmless();

    void thumbnailArrivesAfterReadyAndIsKept();
    void failuresAreRememberedAndFilesRevalidated();
    void hostilePathsFailPromptly_data();
    void hostilePathsFailPromptly();
    void imageCopyBackOfHostilePathsCopiesNothingAndReturns_data();
    void imageCopyBackOfHostilePathsCopiesNothingAndReturns();
    void popupRowsPaintAfterReadyAndPrefetchTheList();

    // Last: it allocates a large picture.
    void guiThreadAnswersWhileALargePictureDecodes();

private:
    QString images() const { return store_->imagesDirectory(); }
    QString inImages(const QString& name) const { return images() + QLatin1Char('/') + name; }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    static QByteArray pngOf(QSize size, QColor colour) {
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        return bytes;
    }
    // A history service over the test's store, once it has read the store.
    std::unique_ptr<HistoryService> startHistory() {
        auto history = std::make_unique<HistoryService>(*store_, [] { return testing::kNow; });
        history->waitForIdle();
        QCoreApplication::processEvents();
        return history;
    }

    std::unique_ptr<ThumbnailCache> newCache(const QString& diskRoot = QString()) {
        return std::make_unique<ThumbnailCache>(ImageFileReader(images()), ImageRow::kThumbnailSide,
                                                ImageRow::kCornerRadius,
                                                DesktopThumbnails(diskRoot));
    }
    // Asks until the request has settled (at most `seconds`), as a row's
    // paints do.
    static ThumbnailCache::Lookup settle(ThumbnailCache& cache, const QString& path,
                                         int seconds = 20, qreal ratio = 1.0) {
        QSignalSpy ready(&cache, &ThumbnailCache::ready);
        ThumbnailCache::Lookup lookup = cache.thumbnail(path, ratio);
        QElapsedTimer clock;
        clock.start();
        while (lookup.status == Status::pending && clock.elapsed() < seconds * 1000) {
            ready.wait(200);
            lookup = cache.thumbnail(path, ratio);
        }
        return lookup;
    }
    // Shows the popup in `host` and moves to the images tab with the keys.
    static void showAndOpenImagesTab(QWidget& host) {
        host.show();
        host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        QTest::keyClick(host.windowHandle(), Qt::Key_Right);
        QTest::keyClick(host.windowHandle(), Qt::Key_Right);
    }
    // The entries named by hostile rows; see hostilePathsFailPromptly_data.
    QString hostilePath(const QString& kind);

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<ClipboardStore> store_;
};

void PopupImagesTest::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    store_ = std::make_unique<ClipboardStore>(dir_->path() + QStringLiteral("/.stashbin"));
}

void PopupImagesTest::cleanup() {
    store_.reset();
    dir_.reset();
}

void PopupImagesTest::bombsAreRefusedWithoutDecoding_data() {
    QTest::addColumn<QByteArray>("png");
    // 10000 x 10000 pixels, 1-bit grey, all black: 400 MB once drawn, a few
    // kilobytes on disk.
    const QByteArray blackRow = QByteArray(1 + 10000 / 8, '\0');
    QTest::newRow("10000x10000 in a few KB")
        << handMadePng(10000, 10000, 1, 0, blackRow.repeated(10000));
    // A header claiming 60000 x 60000 RGBA over a handful of bytes.
    QTest::newRow("header claims 60000x60000")
        << handMadePng(60000, 60000, 8, 6, QByteArray(64, '\0'));
}

void PopupImagesTest::bombsAreRefusedWithoutDecoding() {
    QFETCH(QByteArray, png);
    QVERIFY2(png.size() < 64 * 1024, qPrintable(QString::number(png.size())));
    const QString path = inImages(QStringLiteral("BOMB.png"));
    writeFile(path, png);
    const double before = peakResidentMiB();

    auto cache = newCache();
    const ThumbnailCache::Lookup lookup = settle(*cache, path);
    QCOMPARE(lookup.status, Status::failed);
    QVERIFY(lookup.pixmap.isNull());

    // The copy-back decodes nothing either: a whole PNG goes back as it is,
    // whatever size it claims.
    const std::optional<ImageCopy> copy = prepareImageCopy(ImageFileReader(images()), path);
    QVERIFY(copy);
    QCOMPARE(copy->bytes, png);
    QCOMPARE(copy->mimeType, kMimePng);

    // A decode would have needed hundreds of MB; the header alone costs
    // nothing. 64 MiB leaves room for allocator noise.
    const double grown = peakResidentMiB() - before;
    QVERIFY2(grown < 64, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grown)));
}

void PopupImagesTest::tallScreenshotIsDecodedReducedOrRefused_data() {
    QTest::addColumn<char>("interlace");
    QTest::addColumn<bool>("shown");
    // 1200 x 17000, 1-bit grey: black above the middle, white below. Taller
    // than the side limit: decoded in full it would take 80 MB.
    QTest::newRow("plain: decoded reduced") << char(0) << true;
    // Interlaced, its passes need the whole image: the header is refused.
    QTest::newRow("interlaced: placeholder") << char(1) << false;
}

void PopupImagesTest::tallScreenshotIsDecodedReducedOrRefused() {
    QFETCH(char, interlace);
    QFETCH(bool, shown);
    const QByteArray black(1 + 1200 / 8, '\0');
    QByteArray white(1 + 1200 / 8, char(0xff));
    white[0] = '\0';  // the row's filter byte
    const QString path = inImages(QStringLiteral("TALL.png"));
    writeFile(path, handMadePng(1200, 17000, 1, 0, black.repeated(8500) + white.repeated(8500),
                                interlace));
    const double before = peakResidentMiB();

    auto cache = newCache();
    const ThumbnailCache::Lookup lookup = settle(*cache, path);
    QCOMPARE(lookup.status, shown ? Status::ready : Status::failed);
    if (shown) {
        // The centre square straddles the middle: black above, white below.
        const QImage pixels = lookup.pixmap.toImage();
        QCOMPARE(QColor(pixels.pixel(20, 8)), QColor(Qt::black));
        QCOMPARE(QColor(pixels.pixel(20, 32)), QColor(Qt::white));
    }
    const double grown = peakResidentMiB() - before;
    QVERIFY2(grown < 40, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(grown)));
}

void PopupImagesTest::reducedDecodeKeepsEveryLayout_data() {
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("RGB 8-bit") << QImage::Format_RGB32;
    QTest::newRow("RGBA 8-bit") << QImage::Format_ARGB32;
    QTest::newRow("RGBA 16-bit") << QImage::Format_RGBA64;
    QTest::newRow("grey 16-bit") << QImage::Format_Grayscale16;
    QTest::newRow("palette") << QImage::Format_Indexed8;
    QTest::newRow("1-bit") << QImage::Format_Mono;
}

void PopupImagesTest::reducedDecodeKeepsEveryLayout() {
    QFETCH(QImage::Format, format);
    // Four quadrants of 200 x 150: black, white / white, black; the top left
    // one half transparent where the format has alpha.
    QImage picture(400, 300, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) {
            if ((x < 200) == (y < 150)) {
                picture.setPixel(x, y, x < 200 ? qRgba(0, 0, 0, 128) : qRgb(0, 0, 0));
            }
        }
    }
    const bool alpha = format == QImage::Format_ARGB32 || format == QImage::Format_RGBA64;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.convertToFormat(alpha ? format : QImage::Format_RGB32)
                .convertToFormat(format, Qt::ThresholdDither)
                .save(&buffer, "PNG"));
    QCOMPARE(decodableImageSize(bytes), QSize(400, 300));

    // The whole picture at a tenth: each quadrant keeps its colour.
    const QImage small = decodeImageRegion(bytes, QRect(0, 0, 400, 300), QSize(40, 30))
                             .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(small.size(), QSize(40, 30));
    QCOMPARE(qAlpha(small.pixel(10, 7)), alpha ? 128 : 255);
    QCOMPARE(qGray(small.pixel(10, 7)), 0);
    QCOMPARE(QColor(small.pixel(30, 7)), QColor(Qt::white));
    QCOMPARE(QColor(small.pixel(10, 22)), QColor(Qt::white));
    QCOMPARE(QColor(small.pixel(30, 22)), QColor(Qt::black));
    // A region: the bottom right quadrant alone, black, and the cut-off one
    // beside it absent.
    const QImage corner = decodeImageRegion(bytes, QRect(200, 150, 200, 150), QSize(20, 15))
                              .convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(corner.size(), QSize(20, 15));
    QCOMPARE(QColor(corner.pixel(0, 0)), QColor(Qt::black));
    QCOMPARE(QColor(corner.pixel(19, 14)), QColor(Qt::black));
    // Cut short past the header: nothing, rather than a half picture.
    QVERIFY(decodeImageRegion(bytes.left(bytes.size() / 2), QRect(0, 0, 400, 300), QSize(40, 30))
                .isNull());
}

void PopupImagesTest::thumbnailIsKeptInTheDesktopCache() {
    const QString root = dir_->path() + QStringLiteral("/cache/thumbnails");
    QVERIFY(QDir().mkpath(dir_->path() + QStringLiteral("/cache")));
    const QString path = inImages(QStringLiteral("SHOT.png"));
    writeFile(path, pngOf({640, 360}, Qt::blue));
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    const DesktopThumbnails disk(root);

    // Decoded once and stored: 128 wide for a ratio of 1, 256 for 2.
    {
        auto cache = newCache(root);
        QCOMPARE(QColor(settle(*cache, path).pixmap.toImage().pixel(20, 20)), QColor(Qt::blue));
        QCOMPARE(settle(*cache, path, 20, 2.0).status, Status::ready);
    }
    for (const auto& [size, expected] :
         {std::pair{DesktopThumbnails::Size::normal, QSize(128, 72)},
          std::pair{DesktopThumbnails::Size::large, QSize(256, 144)}}) {
        const QString file = disk.fileFor(path, size);
        const QImage stored(file, "png");
        QCOMPARE(stored.size(), expected);
        QCOMPARE(stored.text(QStringLiteral("Thumb::URI")), QStringLiteral("file://") + path);
        QCOMPARE(stored.text(QStringLiteral("Thumb::MTime")), QString::number(info.st_mtime));
        struct stat mode{};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &mode), 0);
        QCOMPARE(mode.st_mode & 0777, 0600U);
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(file).path()).constData(), &mode), 0);
        QCOMPARE(mode.st_mode & 0777, 0700U);
    }

    // The next run reads the stored picture, not the image: a new content
    // under the same modification time still shows the old one...
    writeFile(path, pngOf({640, 360}, Qt::red));
    const timespec times[2] = {info.st_atim, info.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    {
        auto cache = newCache(root);
        QCOMPARE(QColor(settle(*cache, path).pixmap.toImage().pixel(20, 20)), QColor(Qt::blue));
    }
    // ...and a newer modification time makes it stale: decoded again.
    const timespec later[2] = {info.st_atim, {info.st_mtime + 10, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
    {
        auto cache = newCache(root);
        QCOMPARE(QColor(settle(*cache, path).pixmap.toImage().pixel(20, 20)), QColor(Qt::red));
        QCOMPARE(QImage(disk.fileFor(path, DesktopThumbnails::Size::normal))
                     .text(QStringLiteral("Thumb::MTime")),
                 QString::number(info.st_mtime + 10));

        // The image removed: its stored thumbnails go too.
        QVERIFY(QFile::remove(path));
        cache->prefetch({path}, 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(cache->thumbnail(path, 1.0).status, Status::failed, 20000);
        QVERIFY(!QFile::exists(disk.fileFor(path, DesktopThumbnails::Size::normal)));
        QVERIFY(!QFile::exists(disk.fileFor(path, DesktopThumbnails::Size::large)));
    }
}

void PopupImagesTest::thumbnailsGoWithTheirEntry_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("deleted") << QStringLiteral("delete");
    QTest::newRow("cleared") << QStringLiteral("clear");
    QTest::newRow("trimmed by later copies") << QStringLiteral("trim");
}

// A deleted screenshot leaves nothing behind: its pictures in the desktop's
// cache and in memory go with it, wired as the tray wires them. A pinned
// image, which stays, keeps its own.
void PopupImagesTest::thumbnailsGoWithTheirEntry() {
    QFETCH(QString, how);
    const QString root = dir_->path() + QStringLiteral("/cache/thumbnails");
    const DesktopThumbnails disk(root);
    auto history = startHistory();
    auto cache = newCache(root);
    connect(history.get(), &HistoryService::imagesRemoved, cache.get(), &ThumbnailCache::forget);

    history->saveImage(pngOf({640, 360}, Qt::darkGreen), std::nullopt);
    history->saveImage(pngOf({640, 360}, Qt::blue), std::nullopt);
    history->waitForIdle();
    const auto images = history->snapshot()->images;
    QCOMPARE(images.size(), std::size_t{2});
    const ClipItem& kept = images[1];  // the older
    const ClipItem& gone = images[0];
    history->togglePin(kept.id.value_or(0));
    const QString keptPath = kept.imagePath.value_or(QString());
    const QString path = gone.imagePath.value_or(QString());
    const QStringList files{disk.fileFor(path, DesktopThumbnails::Size::normal),
                            disk.fileFor(path, DesktopThumbnails::Size::large)};
    const QStringList keptFiles{disk.fileFor(keptPath, DesktopThumbnails::Size::normal),
                                disk.fileFor(keptPath, DesktopThumbnails::Size::large)};
    for (const QString& image : {path, keptPath}) {
        QCOMPARE(settle(*cache, image, 20, 1.0).status, Status::ready);
        QCOMPARE(settle(*cache, image, 20, 2.0).status, Status::ready);
    }
    for (const QString& file : files + keptFiles) {
        QVERIFY2(QFile::exists(file), qPrintable(file));
    }

    if (how == QLatin1String("delete")) {
        history->deleteItem(gone.id.value_or(0));
    } else if (how == QLatin1String("clear")) {
        history->clearAll();
    } else {
        for (int i = 0; i < 500; ++i) {
            ClipItem text;
            text.content = QStringLiteral("copy %1").arg(i);
            text.contentType = kContentTypeText;
            history->saveText(std::move(text));
        }
    }
    history->waitForIdle();
    QVERIFY(!QFileInfo::exists(path));
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(files[0]) && !QFile::exists(files[1]), 20000);
    // Held in memory no more: asked again, the picture is found missing.
    QTRY_COMPARE_WITH_TIMEOUT(cache->thumbnail(path, 1.0).status, Status::failed, 20000);
    QCOMPARE(cache->thumbnail(path, 2.0).status, Status::pending);

    for (const QString& file : keptFiles) {
        QVERIFY2(QFile::exists(file), qPrintable(file));
    }
    QCOMPARE(cache->thumbnail(keptPath, 1.0).status, Status::ready);
    QCOMPARE(cache->thumbnail(keptPath, 2.0).status, Status::ready);
}

void PopupImagesTest::desktopCacheFailuresAreHarmless() {
    const QString path = inImages(QStringLiteral("SHOT.png"));
    writeFile(path, pngOf({640, 360}, Qt::blue));
    // A cache root under a regular file: nothing can be written there.
    const QString blocker = dir_->path() + QStringLiteral("/not-a-folder");
    writeFile(blocker, "x");
    const QString root = blocker + QStringLiteral("/thumbnails");
    auto cache = newCache(root);
    QCOMPARE(QColor(settle(*cache, path).pixmap.toImage().pixel(20, 20)), QColor(Qt::blue));

    // A thumbnail of another file, or a corrupt one, in its place is ignored.
    const QString other = dir_->path() + QStringLiteral("/cache");
    const DesktopThumbnails disk(other);
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    disk.store(inImages(QStringLiteral("OTHER.png")), info.st_mtime,
               DesktopThumbnails::Size::normal, QImage(128, 72, QImage::Format_RGB32));
    QVERIFY(QFile::rename(
        disk.fileFor(inImages(QStringLiteral("OTHER.png")), DesktopThumbnails::Size::normal),
        disk.fileFor(path, DesktopThumbnails::Size::normal)));
    QVERIFY(disk.find(path, info.st_mtime, DesktopThumbnails::Size::normal).isNull());
    QVERIFY(QDir().mkpath(other + QStringLiteral("/large")));
    writeFile(disk.fileFor(path, DesktopThumbnails::Size::large), "not a picture");
    QVERIFY(disk.find(path, info.st_mtime, DesktopThumbnails::Size::large).isNull());
    auto fresh = newCache(other);
    QCOMPARE(QColor(settle(*fresh, path).pixmap.toImage().pixel(20, 20)), QColor(Qt::blue));
}

void PopupImagesTest::thumbnailArrivesAfterReadyAndIsKept() {
    // Wide: red outside, blue centre square.
    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    for (int y = 0; y < 100; ++y) {
        for (int x = 100; x < 200; ++x) {
            wide.setPixel(x, y, qRgb(0, 0, 255));
        }
    }
    const QString path = inImages(QStringLiteral("WIDE.png"));
    QVERIFY(wide.save(path, "PNG"));

    auto cache = newCache();
    QSignalSpy ready(cache.get(), &ThumbnailCache::ready);
    QCOMPARE(cache->thumbnail(path, 1.0).status, Status::pending);
    QCOMPARE(cache->thumbnail(path, 1.0).status, Status::pending);  // asked twice, made once
    QVERIFY(ready.wait(20000));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.front().front().toString(), path);

    const ThumbnailCache::Lookup lookup = cache->thumbnail(path, 1.0);
    QCOMPARE(lookup.status, Status::ready);
    QCOMPARE(lookup.pixmap.size(), QSize(40, 40));
    const QImage pixels = lookup.pixmap.toImage();
    QCOMPARE(QColor(pixels.pixel(20, 20)), QColor(Qt::blue));
    QCOMPARE(QColor(pixels.pixel(4, 20)), QColor(Qt::blue));  // centre crop: no red
    QCOMPARE(qAlpha(pixels.pixel(0, 0)), 0);                  // rounded corner

    // A screen of ratio 2 gets its own, sharper picture of the same size.
    const ThumbnailCache::Lookup sharp = [&] {
        QSignalSpy again(cache.get(), &ThumbnailCache::ready);
        cache->thumbnail(path, 2.0);
        again.wait(20000);
        return cache->thumbnail(path, 2.0);
    }();
    QCOMPARE(sharp.status, Status::ready);
    QCOMPARE(sharp.pixmap.size(), QSize(80, 80));
    QCOMPARE(sharp.pixmap.deviceIndependentSize(), QSizeF(40, 40));
}

void PopupImagesTest::failuresAreRememberedAndFilesRevalidated() {
    const QString path = inImages(QStringLiteral("BROKEN.png"));
    writeFile(path, "not a picture");
    auto cache = newCache();
    QSignalSpy ready(cache.get(), &ThumbnailCache::ready);
    QCOMPARE(settle(*cache, path).status, Status::failed);
    const int settled = ready.count();
    // Painting again and again tries nothing again.
    for (int i = 0; i < 20; ++i) {
        QCOMPARE(cache->thumbnail(path, 1.0).status, Status::failed);
    }
    QTest::qWait(200);
    QCOMPARE(ready.count(), settled);

    // An unchanged file: a prefetch finds nothing new to say.
    cache->prefetch({path}, 1.0);
    QTest::qWait(300);
    QCOMPARE(ready.count(), settled);

    // The file replaced by a picture: the next prefetch notices.
    const QString replacement = inImages(QStringLiteral("new.tmp"));
    writeFile(replacement, pngOf({8, 8}, Qt::green));
    QVERIFY(::rename(QFile::encodeName(replacement).constData(),
                     QFile::encodeName(path).constData()) == 0);
    cache->prefetch({path}, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(cache->thumbnail(path, 1.0).status, Status::ready, 20000);
    QCOMPARE(QColor(cache->thumbnail(path, 1.0).pixmap.toImage().pixel(20, 20)), QColor(Qt::green));

    // Removed: the prefetch turns it into the placeholder.
    QVERIFY(QFile::remove(path));
    cache->prefetch({path}, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(cache->thumbnail(path, 1.0).status, Status::failed, 20000);
}

QString PopupImagesTest::hostilePath(const QString& kind) {
    const QString outside = dir_->path() + QStringLiteral("/outside.png");
    writeFile(outside, pngOf({16, 16}, Qt::magenta));
    if (kind == QLatin1String("/dev/zero")) {
        return QStringLiteral("/dev/zero");
    }
    if (kind == QLatin1String("outside")) {
        return outside;
    }
    if (kind == QLatin1String("fifo")) {
        const QString fifo = inImages(QStringLiteral("FIFO.png"));
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
            qFatal("mkfifo failed");
        }
        return fifo;
    }
    if (kind == QLatin1String("link to /dev/zero") || kind == QLatin1String("link outside")) {
        const QString link = inImages(QStringLiteral("LINK.png"));
        const QString target =
            kind == QLatin1String("link outside") ? outside : QStringLiteral("/dev/zero");
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) !=
            0) {
            qFatal("symlink failed");
        }
        return link;
    }
    if (kind == QLatin1String("truncated")) {
        const QString cut = inImages(QStringLiteral("CUT.png"));
        writeFile(cut, pngOf({64, 64}, Qt::cyan).left(60));
        return cut;
    }
    qFatal("unknown kind");
}

void PopupImagesTest::hostilePathsFailPromptly_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind :
         {"/dev/zero", "fifo", "outside", "link to /dev/zero", "link outside", "truncated"}) {
        QTest::newRow(kind) << QString::fromLatin1(kind);
    }
}

void PopupImagesTest::hostilePathsFailPromptly() {
    QFETCH(QString, kind);
    const QString path = hostilePath(kind);
    auto cache = newCache();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(settle(*cache, path).status, Status::failed);
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void PopupImagesTest::imageCopyBackOfHostilePathsCopiesNothingAndReturns_data() {
    hostilePathsFailPromptly_data();
}

void PopupImagesTest::imageCopyBackOfHostilePathsCopiesNothingAndReturns() {
    QFETCH(QString, kind);
    store_->save(testing::image(hostilePath(kind), 10));
    MemoryPasteboard pasteboard;
    pasteboard.writeText(QStringLiteral("before"));
    int dismissed = 0;
    const auto history = startHistory();  // outlives the popup in `host`
    QWidget host;
    host.resize(MainPopover::kSize);
    auto* popover = new MainPopover(
        *history, pasteboard, [&] { ++dismissed; }, [] { return testing::kNow; }, nullptr, &host);
    showAndOpenImagesTab(host);
    QCOMPARE(popover->state().currentTab(), ClipTab::images);
    auto* list = popover->findChild<QListView*>(QStringLiteral("clipList"));
    QCOMPARE(list->model()->rowCount(), 1);

    // A click on the image row, then Return on it: nothing is written (the
    // label never stands in for the image) and the popup stays open.
    const int writes = pasteboard.writes();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(0, 0)).center());
    QTRY_VERIFY_WITH_TIMEOUT(!popover->isCopyPending(), 10000);
    QTest::keyClick(host.windowHandle(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!popover->isCopyPending(), 10000);
    QCOMPARE(dismissed, 0);
    QCOMPARE(pasteboard.writes(), writes);
    QCOMPARE(pasteboard.held(kMimeText), QByteArray("before"));
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

void PopupImagesTest::popupRowsPaintAfterReadyAndPrefetchTheList() {
    // More rows than fit: those out of view are made too, by the prefetch.
    std::vector<QString> paths;
    for (int i = 0; i < 15; ++i) {
        paths.push_back(inImages(QStringLiteral("ROW%1.png").arg(i)));
        writeFile(paths.back(), pngOf({30, 30}, Qt::darkGreen));
        store_->save(testing::image(paths.back(), 100 - i));
    }
    MemoryPasteboard pasteboard;
    auto thumbnails = newCache();
    const auto history = startHistory();  // outlives the popup in `host`
    QWidget host;
    host.resize(MainPopover::kSize);
    auto* popover = new MainPopover(
        *history, pasteboard, [] {}, [] { return testing::kNow; }, thumbnails.get(), &host);
    showAndOpenImagesTab(host);
    auto* list = popover->findChild<QListView*>(QStringLiteral("clipList"));
    const QRect thumb = ImageRow::thumbnailRect(list->visualRect(list->model()->index(0, 0)));
    QTRY_COMPARE_WITH_TIMEOUT(QColor(list->viewport()->grab(thumb).toImage().pixel(20, 20)),
                              QColor(Qt::darkGreen), 20000);
    const qreal ratio = list->viewport()->devicePixelRatioF();
    for (const QString& path : paths) {
        QTRY_COMPARE_WITH_TIMEOUT(thumbnails->thumbnail(path, ratio).status, Status::ready, 20000);
    }
}

void PopupImagesTest::guiThreadAnswersWhileALargePictureDecodes() {
    // 5000 x 5000 in gradients: a small file that takes the worker a good
    // fraction of a second or more to decode.
    {
        QImage big(5000, 5000, QImage::Format_RGB32);
        for (int y = 0; y < big.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(big.scanLine(y));
            for (int x = 0; x < big.width(); ++x) {
                line[x] = qRgb(x & 255, y & 255, (x >> 8) & 255);
            }
        }
        QImageWriter writer(inImages(QStringLiteral("BIG.png")), "png");
        writer.setQuality(50);
        QVERIFY(writer.write(big));
    }
    const QString path = inImages(QStringLiteral("BIG.png"));
    auto cache = newCache();

    // A timer on the GUI thread every 5 ms; the longest gap between its ticks
    // is how long the GUI thread was unavailable.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setInterval(5);
    connect(&probe, &QTimer::timeout, this,
            [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    QSignalSpy ready(cache.get(), &ThumbnailCache::ready);
    sinceTick.start();
    probe.start();
    QElapsedTimer decoding;
    decoding.start();
    QCOMPARE(cache->thumbnail(path, 1.0).status, Status::pending);
    QVERIFY(ready.wait(60000));
    const qint64 took = decoding.elapsed();
    probe.stop();
    QCOMPARE(cache->thumbnail(path, 1.0).status, Status::ready);
    qInfo("decode took %lld ms; longest GUI gap %lld ms", took, longestGap);
    // Decoded on the GUI thread, the gap would be the whole decode.
    QVERIFY2(longestGap < took / 2,
             qPrintable(QStringLiteral("gap %1 ms of %2 ms").arg(longestGap).arg(took)));
}

QTEST_MAIN(PopupImagesTest)
#include "PopupImagesTest.moc"
