#include "AppDelegate.h"

#include "ClipboardMonitor.h"
#include "ClipboardStore.h"
#include "FrontmostApp.h"
#include "GlobalHotKey.h"
#include "ImageFolder.h"
#include "PngEncoder.h"
#include "QtPasteboard.h"
#include "StatusBarController.h"
#include "StoreError.h"
#include "X11FrontmostApp.h"

#include <QGuiApplication>
#include <QPointer>

#include <cstdio>

namespace stashbin {

namespace {

// Where the window system cannot say which application is in front (not X11),
// entries are recorded without a source application.
class UnknownFrontmostApp final : public FrontmostApp {
public:
    std::optional<QString> name() const override { return std::nullopt; }
};

std::unique_ptr<FrontmostApp> makeFrontmostApp() {
    if (auto x11 = X11FrontmostApp::create()) {
        return x11;
    }
    return std::make_unique<UnknownFrontmostApp>();
}

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() = default;

bool AppDelegate::applicationDidFinishLaunching() {
    // 1. The shared store: directories, database file and table.
    try {
        store_ = &ClipboardStore::shared();
    } catch (const StoreError& e) {
        std::fprintf(stderr, "stashbin: %s\n", e.what());
        return false;
    }
    if (const auto kept = store_->quarantinedDatabase()) {
        std::fprintf(stderr,
                     "stashbin: the history database was damaged; it is kept as %s and a new "
                     "history has begun\n",
                     qPrintable(*kept));
    }
    // Image files an earlier run left behind (killed while writing, or
    // between writing and saving). Nothing is being saved yet.
    try {
        ImageFolder(store_->imagesDirectory()).sweep(store_->imagePaths());
    } catch (const StoreError& e) {
        std::fprintf(stderr, "stashbin: image files were not tidied up: %s\n", e.what());
    }
    pasteboard_ = std::make_unique<QtPasteboard>(QGuiApplication::clipboard());
    frontmostApp_ = makeFrontmostApp();

    // 2. The tray icon and its popup.
    statusBarController_ = std::make_unique<StatusBarController>(*store_, *pasteboard_);

    // 3. The monitor: what is on the clipboard now is never recorded.
    clipboardMonitor_ = std::make_unique<ClipboardMonitor>(*store_, *pasteboard_, *frontmostApp_,
                                                           store_->imagesDirectory(), systemClock(),
                                                           &PngEncoder::toPng);
    clipboardMonitor_->start();

    // 4. The hotkey, last: a press does what a click on the tray icon does.
    QPointer<AppDelegate> delegate(this);
    GlobalHotKey::registerHotKey([delegate] {
        if (delegate != nullptr && delegate->statusBarController_ != nullptr) {
            delegate->statusBarController_->togglePopover();
        }
    });
    return true;
}

}  // namespace stashbin
