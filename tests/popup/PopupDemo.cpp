// Shows the history popup in a window over a sample history, for screenshots
// and for looking at it by hand. Not part of the application: the clipboard
// here is the in-memory one, and nothing is written outside the given folder.
//
//   popup_demo DATA_DIR [--dark]
//
// DATA_DIR is filled with a sample history when it has none. Choosing an entry
// prints what went onto the clipboard and quits.

#include "ClipboardStore.h"
#include "HistoryService.h"
#include "MainPopover.h"
#include "MemoryPasteboard.h"
#include "StoreError.h"

#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleFactory>
#include <QTextStream>

#include <cstdio>

using namespace stashbin;

namespace {

// Paints a diagonal gradient with a centred caption, saves it as a PNG and returns the file's
// path. The directory has to exist already, since nothing here creates it.
QString writePicture(const QString& directory, const QString& name, QSize size, QColor from,
                     QColor to, const QString& caption) {
    QImage picture(size, QImage::Format_RGB32);
    QPainter painter(&picture);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(picture.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    // The caption scales with the picture: the 64 x 64 logo gets 16 px letters, the 1920 x 1080
    // diagram 270 px ones.
    font.setPixelSize(size.height() / 4);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, caption);
    // Finishes painting before the image is read back for saving.
    painter.end();
    const QString path = directory + QLatin1Char('/') + name;
    picture.save(path, "PNG");
    return path;
}

// Saves five drawn pictures, one image entry without a file and eleven texts, then pins three of
// them. The entries are not saved in order of age; their place in time comes from createdAt alone.
void fillSample(ClipboardStore& store) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Every age is taken from the one `now` above, so the gaps between entries are exact. The
    // image entries set isImage and imagePath themselves afterwards.
    const auto entry = [&](const QString& content, qint64 secondsAgo, const QString& type,
                           const QString& app) {
        ClipItem item;
        item.content = content;
        item.contentType = type;
        item.sourceApp = app;
        item.createdAt = now.addSecs(-secondsAgo);
        return item;
    };
    const QString images = store.imagesDirectory();
    const std::vector<std::pair<QString, QSize>> pictures{
        {QStringLiteral("Sunset"), {1600, 900}},   {QStringLiteral("Chart"), {800, 800}},
        {QStringLiteral("Mockup"), {900, 1600}},   {QStringLiteral("Logo"), {64, 64}},
        {QStringLiteral("Diagram"), {1920, 1080}},
    };
    // One colour for each picture, matched by index: a picture added above needs a colour here
    // too.
    const QList<QColor> colours{QColor(0xff, 0x7a, 0x45), QColor(0x2d, 0x9c, 0xdb),
                                QColor(0x6f, 0xcf, 0x97), QColor(0xbb, 0x6b, 0xd9),
                                QColor(0xf2, 0xc9, 0x4c)};
    // Dividing by three each round spreads the pictures out: 9 days, 3 days, 1 day, 8 hours, then
    // 2 hours 40 minutes.
    qint64 age = 9 * 86400;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        ClipItem item = entry(kImageLabel, age, kContentTypeImage, QStringLiteral("Screenshot"));
        item.isImage = true;
        item.imagePath =
            writePicture(images, QStringLiteral("sample-%1.png").arg(i), pictures[i].second,
                         colours[int(i)], colours[int(i)].darker(180), pictures[i].first);
        store.save(item);
        age /= 3;
    }
    // No file is written for this path, so the history also holds an image whose picture cannot be
    // loaded. It has no source application either.
    ClipItem missing = entry(kImageLabel, 50 * 86400, kContentTypeImage, QString());
    missing.isImage = true;
    missing.imagePath = images + QStringLiteral("/deleted-long-ago.png");
    store.save(missing);

    // Ages run from 12 days down to 20 seconds and fall between those of the pictures. The texts
    // vary on purpose: several lines, emoji, other scripts, a two-character entry and one too long
    // for a row.
    const std::vector<std::tuple<QString, qint64, QString>> texts{
        {QStringLiteral("ssh deploy@build-03.internal 'systemctl restart api'"), 12 * 86400,
         kContentTypeText},
        {QStringLiteral("https://en.wikipedia.org/wiki/Clipboard_manager"), 4 * 86400,
         kContentTypeUrl},
        {QStringLiteral("Meeting notes:\n- ship 0.2 on Friday\n- triage the tray bug"), 2 * 86400,
         kContentTypeText},
        {QStringLiteral("Café crème, 2 croissants 🥐 — table 4"), 30 * 3600, kContentTypeText},
        {QStringLiteral("SELECT id, content FROM clip_items ORDER BY createdAt DESC LIMIT 20;"),
         5 * 3600, kContentTypeText},
        {QStringLiteral(
             "https://github.com/qt/qtbase/blob/dev/src/widgets/itemviews/qlistview.cpp"),
         3 * 3600, kContentTypeUrl},
        {QStringLiteral("The quick brown fox jumps over the lazy dog 🦊🐶 and keeps running far "
                        "beyond the edge of the row"),
         95 * 60, kContentTypeText},
        {QStringLiteral("42"), 40 * 60, kContentTypeText},
        {QStringLiteral("git rebase -i --autosquash origin/main"), 7 * 60, kContentTypeText},
        {QStringLiteral("https://www.debian.org/releases/bookworm/"), 3 * 60, kContentTypeUrl},
        {QStringLiteral("Привет, мир! 👋 Ελληνικά"), 20, kContentTypeText},
    };
    for (const auto& [content, secondsAgo, type] : texts) {
        store.save(entry(content, secondsAgo, type, QStringLiteral("Firefox")));
    }
    // Entries are read back because pinning needs the id, which the items built above never set.
    // The limit of 20 covers all 17. The prefixes match one entry each: "git" finds the rebase
    // command but not the GitHub address, which starts with "https".
    for (const ClipItem& item : store.recent(0, 20)) {
        if (item.content.startsWith(QStringLiteral("ssh")) ||
            item.content.startsWith(QStringLiteral("https://en.")) ||
            item.content.startsWith(QStringLiteral("git"))) {
            store.togglePin(*item.id);
        }
    }
}

// Each colour is set for the active, inactive and disabled groups alike. Roles not named here are
// left to Qt.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
    p.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf2));
    p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    p.setColor(QPalette::Text, QColor(0xf2, 0xf2, 0xf2));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
    p.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf2));
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x8b, 0xfd));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3d));
    p.setColor(QPalette::ToolTipText, QColor(0xf2, 0xf2, 0xf2));
    p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
    return p;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Read after QApplication has removed the options it handles itself, such as -platform. The
    // folder must come first, as it is taken by position, while --dark is searched for.
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: popup_demo DATA_DIR [--dark]\n");
        return 2;
    }
    // Fusion draws from the palette, so the dark colours take effect whatever the desktop's own
    // style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (args.contains(QStringLiteral("--dark"))) {
        QApplication::setPalette(darkPalette());
    }
    try {
        ClipboardStore store(args.at(1));
        // A folder with any entry is left alone. Filling it again would add duplicates, and the
        // sample's ages keep growing from the first run.
        if (store.recent(0, 1).empty() && store.images().empty()) {
            fillSample(store);
        }
        testing::MemoryPasteboard pasteboard;
        HistoryService history(store, systemClock());  // the store is its own from here on
        history.waitForIdle();  // a screenshot shows the history, not the moment before
        // The popup uses the history and the pasteboard, so it is declared last and destroyed
        // first.
        MainPopover popover(history, pasteboard, [&] {
            // The cut at 80 counts UTF-8 bytes, not characters: "Привет" alone takes 12.
            QTextStream(stdout) << "copied " << pasteboard.heldTypes().join(QLatin1Char(','))
                                << ": " << QString::fromUtf8(pasteboard.held(kMimeText).left(80))
                                << Qt::endl;
            QApplication::quit();
        });
        popover.setWindowTitle(QStringLiteral("Stashbin popup demo"));
        popover.show();
        popover.activateWindow();
        // Runs inside the try block, so the store, history and popup live until the event loop
        // ends.
        return QApplication::exec();
    } catch (const StoreError& error) {
        // Store failures exit with 1, apart from the 2 for wrong usage.
        std::fprintf(stderr, "popup_demo: %s\n", error.what());
        return 1;
    }
}
