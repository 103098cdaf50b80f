#include "AppDelegate.h"

#include "ClipboardMonitor.h"
#include "ClipboardSource.h"
#include "ClipboardStore.h"
#include "FrontmostApp.h"
#include "GlobalHotKey.h"
#include "HistoryService.h"
#include "PngEncoder.h"
#include "QtPasteboard.h"
#include "StatusBarController.h"
#include "StoreError.h"
#include "WaylandClipboardSource.h"
#include "WaylandPasteboard.h"
#include "X11ClipboardSource.h"
#include "X11Connection.h"
#include "X11FrontmostApp.h"

#include <QGuiApplication>
#include <QPointer>

#include <cstdio>

namespace stashbin {

namespace {

// Where the window system cannot say which application is in front,
// entries are recorded without a source application.
class UnknownFrontmostApp final : public FrontmostApp {
public:
    std::optional<QString> name() const override { return std::nullopt; }
};

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
    // No new capture, then the history finishes what it was given.
    clipboardMonitor_.reset();
    statusBarController_.reset();
    history_.reset();
}

bool AppDelegate::applicationDidFinishLaunching() {
    // 1. The shared store: directories, database file and table; then the
    // thread that runs it from now on.
    try {
        store_ = &ClipboardStore::shared();
    } catch (const StoreError& e) {
        std::fprintf(stderr, "stashbin: %s\n", e.what());
        return false;
    }
    history_ = std::make_unique<HistoryService>(*store_, systemClock());
    // In a Wayland session whose compositor offers data-control, the Wayland
    // clipboard is read and set through it (X11 programs get it through
    // XWayland); elsewhere (mutter) through XWayland, as under X11.
    std::unique_ptr<WaylandClipboardSource> waylandSource;
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        QString why;
        waylandSource = WaylandClipboardSource::create(&why);
        if (!waylandSource) {
            std::fprintf(stderr, "stashbin: the clipboard is read through XWayland: %s\n",
                         qPrintable(why));
        }
    }
    if (waylandSource) {
        pasteboard_ = std::make_unique<WaylandPasteboard>(*waylandSource);
    } else {
        pasteboard_ = std::make_unique<QtPasteboard>(QGuiApplication::clipboard());
    }

    // 2. The tray icon and its popup.
    statusBarController_ = std::make_unique<StatusBarController>(*history_, *pasteboard_);
    if (const auto kept = store_->quarantinedDatabase()) {
        const QString message =
            QStringLiteral("The history was damaged. It is kept as %1 and a new history has begun.")
                .arg(*kept);
        std::fprintf(stderr, "stashbin: %s\n", qPrintable(message));
        statusBarController_->notify(message);
    }

    // 3. The monitor, on X connections of its own: what is on the clipboard
    // now is never recorded.
    QString error;
    if (waylandSource) {
        clipboardSource_ = std::move(waylandSource);
    } else if (auto connection = X11Connection::open({}, &error)) {
        clipboardSource_ = X11ClipboardSource::create(std::move(connection), &error);
    }
    frontmostConnection_ = X11Connection::open();
    if (frontmostConnection_) {
        frontmostApp_ = std::make_unique<X11FrontmostApp>(frontmostConnection_->get(),
                                                          frontmostConnection_->root());
    } else {
        frontmostApp_ = std::make_unique<UnknownFrontmostApp>();
    }
    if (clipboardSource_) {
        clipboardMonitor_ = std::make_unique<ClipboardMonitor>(*clipboardSource_, *frontmostApp_,
                                                               *history_, &PngEncoder::toPng);
        clipboardMonitor_->start();
    } else {
        std::fprintf(stderr, "stashbin: copies cannot be recorded: %s\n", qPrintable(error));
    }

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
