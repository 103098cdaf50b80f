#include "AppDelegate.h"

#include "ActiveToplevelApp.h"
#include "BackgroundJob.h"
#include "ClipboardMonitor.h"
#include "ClipboardSource.h"
#include "ClipboardStore.h"
#include "FrontmostApp.h"
#include "GnomeWindowPaster.h"
#include "HistoryService.h"
#include "HotKeyGrab.h"
#include "KGlobalAccelHotKey.h"
#include "KWinWindowPaster.h"
#include "PasteRunner.h"
#include "PngEncoder.h"
#include "PortalHotKey.h"
#include "QtPasteboard.h"
#include "RecordingPause.h"
#include "RemoteDesktopKeyboard.h"
#include "Settings.h"
#include "SettingsFile.h"
#include "StatusBarController.h"
#include "StoreError.h"
#include "WaylandClipboardSource.h"
#include "WaylandPasteboard.h"
#include "WaylandSession.h"
#include "WaylandWindowPaster.h"
#include "X11ActiveWindowWatch.h"
#include "X11ClipboardSource.h"
#include "X11ClipboardTargetsWatch.h"
#include "X11Connection.h"
#include "X11FrontmostApp.h"
#include "X11HotKeyGrab.h"
#include "X11WindowPaster.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <functional>

namespace stashbin {

namespace {

// Where the window system cannot say which application is in front,
// entries are recorded without a source application.
class UnknownFrontmostApp final : public FrontmostApp {
public:
    std::optional<QString> name() const override { return std::nullopt; }
};

bool isGnomeWaylandSession() {
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return isWaylandSession() && desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
}

}  // namespace

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() {
    // No more settings: the file's thread ends and deletes the reader.
    if (settingsThread_) {
        settingsThread_->quit();
        settingsThread_->wait();
        if (!settingsThread_->isFinished()) {
            delete settingsFile_;  // never started (launching failed): nothing watches
        }
    }
    // No new capture, then the history finishes what it was given; the store
    // closes last. Presses of the hotkey reach the controller only from the
    // event loop, which has ended; the controller goes first, as it asks the
    // grab about keys.
    clipboardMonitor_.reset();
    frontmostApp_.reset();  // may read the paster's window list
    statusBarController_.reset();
    desktopHotKey_.reset();
    paster_.reset();  // waits for a paste in progress, at most its patience
    hotKey_.reset();
    history_.reset();
    store_.reset();
}

void AppDelegate::finishBackgroundWork() {
    clipboardMonitor_.reset();
    if (history_) {
        history_->waitForIdle();
    }
}

bool AppDelegate::applicationDidFinishLaunching() {
    // 0. The settings, as they are at launch: a bad value is told and its
    // default used.
    settingsFile_ = new SettingsFile(SettingsFile::defaultPath());
    const Settings settings = settingsFile_->load();
    settingsThread_ = std::make_unique<QThread>();
    settingsThread_->setObjectName(QStringLiteral("stashbin settings"));
    settingsFile_->moveToThread(settingsThread_.get());
    connect(settingsThread_.get(), &QThread::finished, settingsFile_, &QObject::deleteLater);

    // 1. The store: directories, database file and table; then the
    // thread that runs it from now on.
    try {
        store_ = std::make_unique<ClipboardStore>(ClipboardStore::defaultDataDirectory());
    } catch (const StoreError& e) {
        std::fprintf(stderr, "stashbin: %s\n", e.what());
        return false;
    }
    history_ = std::make_unique<HistoryService>(*store_, systemClock());
    history_->setHistorySize(settings.historySize);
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
        // mutter passes our clipboard on to native Wayland windows once it
        // has fetched its targets from us: a paste there waits for that.
        if (isGnomeWaylandSession()) {
            clipboardTargets_ = X11ClipboardTargetsWatch::create();
        }
        std::function<void()> wrote;
        if (clipboardTargets_) {
            wrote = [watch = clipboardTargets_.get()] { watch->written(); };
        }
        pasteboard_ =
            std::make_unique<QtPasteboard>(QGuiApplication::clipboard(), std::move(wrote));
    }

    // 2. The tray icon and its popup, which knows the hotkey (taken in 4).
    recordingPause_ = std::make_unique<RecordingPause>();
    hotKey_ = makeHotKeyGrab();
    paster_ =
        makePaster(ClipboardStore::defaultDataDirectory(), clipboardTargets_.get(), &frontmostApp_);
    statusBarController_ = std::make_unique<StatusBarController>(
        *history_, *pasteboard_, *recordingPause_, hotKey_.get(), paster_.get(),
        isWaylandSession() ? StatusBarController::Display::WaylandSession
                           : StatusBarController::Display::X11);

    // 3. The monitor, on X connections of its own: what is on the clipboard
    // now is never recorded.
    QString error;
    if (waylandSource) {
        clipboardSource_ = std::move(waylandSource);
    } else if (auto connection = X11Connection::open({}, &error)) {
        clipboardSource_ = X11ClipboardSource::create(std::move(connection), &error);
    }
    if (!frontmostApp_) {
        frontmostConnection_ = X11Connection::open();
    }
    if (frontmostConnection_) {
        frontmostApp_ = std::make_unique<X11FrontmostApp>(frontmostConnection_->get(),
                                                          frontmostConnection_->root());
    } else if (!frontmostApp_) {
        frontmostApp_ = std::make_unique<UnknownFrontmostApp>();
    }
    if (clipboardSource_) {
        clipboardMonitor_ =
            std::make_unique<ClipboardMonitor>(*clipboardSource_, *frontmostApp_, *history_,
                                               &PngEncoder::toPng, recordingPause_.get());
        clipboardMonitor_->setIgnoredApps(settings.ignoredApps);
        clipboardMonitor_->start();
    } else {
        std::fprintf(stderr, "stashbin: copies cannot be recorded: %s\n", qPrintable(error));
    }

    // 4. Changes to the settings from now on, read on their own thread.
    connect(settingsFile_, &SettingsFile::settingsChanged, this, &AppDelegate::applySettings);
    settingsThread_->start();
    QMetaObject::invokeMethod(settingsFile_, &SettingsFile::watch);

    // 5. The hotkey, last: a press does what a click on the tray icon does.
    grabHotKey();
    return true;
}

void AppDelegate::applySettings(const Settings& settings) {
    history_->setHistorySize(settings.historySize);
    if (clipboardMonitor_) {
        clipboardMonitor_->setIgnoredApps(settings.ignoredApps);
    }
}

std::unique_ptr<HotKeyGrab> AppDelegate::makeHotKeyGrab() {
    // A passive grab on the X display Qt is connected to: on X11, and under
    // Wayland through XWayland (where it sees only presses while an X11
    // window has focus; the start-up hint says so).
    return std::make_unique<X11HotKeyGrab>();
}

std::unique_ptr<HotKeyGrab> AppDelegate::makeDesktopHotKey() {
    // Connecting to the session bus talks to the bus daemon only (Qt's tray
    // icon and platform theme connect to it as well); every call to the
    // shortcut services is asynchronous.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return nullptr;
    }
    auto settled = [this](HotKeyGrab::Status outcome, const QString& detail) {
        desktopHotKeySettled(outcome, detail);
    };
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        return std::make_unique<KGlobalAccelHotKey>(bus, std::move(settled));
    }
    return std::make_unique<PortalHotKey>(bus, std::move(settled));
}

std::unique_ptr<PasteRunner> AppDelegate::makePaster(const QString& dataDirectory,
                                                     X11ClipboardTargetsWatch* clipboardTargets,
                                                     std::unique_ptr<FrontmostApp>* activeApp) {
    // KWin, when it grants us its window management and fake input (the
    // installed desktop entry asks for them): every window, native or
    // XWayland, and the active one's app_id names the source of a copy.
    // Without the grant one line says why, and the XTEST paster below types
    // into XWayland windows only.
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        QString refused;  // empty: not KWin
        auto paster =
            KWinWindowPaster::create(nullptr, {QCoreApplication::applicationName()}, &refused);
        if (paster) {
            KWinWindowPaster* kwin = paster.get();  // lives as long as the runner
            *activeApp =
                std::make_unique<ActiveToplevelApp>([kwin] { return kwin->activatedAppId(); });
            return std::make_unique<PasteRunner>(std::move(paster));
        }
        if (!refused.isEmpty()) {
            std::fprintf(stderr, "stashbin: Shift+Return pastes into X11 windows only: %s\n",
                         qPrintable(refused));
        }
    }
    // In a Wayland session whose compositor names the activated toplevel
    // and lets programs type (the wlroots ones: sway), through a virtual
    // keyboard: native Wayland windows and XWayland ones alike, as the
    // compositor hands the keys to whichever has the focus. Our own windows
    // (the popup: an XWayland window whose class is the application's name)
    // are never the target. Its window list also names the source
    // application of a copy, native windows included.
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        QString unavailable;  // mutter, KWin: the X11 paster below, silently
        if (auto paster = WaylandWindowPaster::create(
                nullptr, {QCoreApplication::applicationName()}, &unavailable)) {
            *activeApp = std::make_unique<ActiveToplevelApp>(
                [windows = paster.get()] { return windows->activatedAppId(); });
            return std::make_unique<PasteRunner>(std::move(paster));
        }
    }
    // XTEST on the X display: X11 windows. In a Wayland session the
    // XWayland ones only, the window active before the popup as a second
    // connection follows it (a native Wayland window is never the X server's
    // active window, so a paste there finds none and only copies, saying
    // why).
    QString error;
    auto connection = X11Connection::open({}, &error);
    std::unique_ptr<X11WindowPaster> paster;
    if (connection && !isWaylandSession()) {
        paster = X11WindowPaster::create(std::move(connection), &error);
    } else if (connection) {
        std::unique_ptr<X11ActiveWindowWatch> watch;
        if (auto watchConnection = X11Connection::open({}, &error)) {
            watch = X11ActiveWindowWatch::create(std::move(watchConnection), &error);
        }
        if (watch) {
            paster =
                X11WindowPaster::createForXWayland(std::move(connection), std::move(watch),
                                                   {QCoreApplication::applicationName()}, &error);
        }
    }
    if (!paster) {
        std::fprintf(stderr, "stashbin: Shift+Return only copies: %s\n", qPrintable(error));
        return nullptr;
    }
    // GNOME (mutter): native Wayland windows through the desktop portal's
    // RemoteDesktop keyboard, which is asked nothing before the first paste
    // into one.
    if (isGnomeWaylandSession()) {
        if (auto connection = X11Connection::open({}, &error)) {
            return std::make_unique<PasteRunner>(std::make_unique<GnomeWindowPaster>(
                std::move(paster), std::move(connection),
                std::make_unique<RemoteDesktopKeyboard>(RestoreTokenFile(dataDirectory)),
                clipboardTargets));
        }
    }
    return std::make_unique<PasteRunner>(std::move(paster));
}

void AppDelegate::grabHotKey() {
    desktopHotKey_ = makeDesktopHotKey();
    // Presses arrive from the event loop, which ends before this delegate
    // and so before the controller is destroyed.
    if (desktopHotKey_ && desktopHotKey_->grab([this] { statusBarController_->togglePopover(); }) ==
                              HotKeyGrab::Status::Pending) {
        return;
    }
    grabX11HotKey();
}

void AppDelegate::desktopHotKeySettled(HotKeyGrab::Status outcome, const QString& detail) {
    switch (outcome) {
        case HotKeyGrab::Status::Grabbed:
        case HotKeyGrab::Status::Pending:
            break;
        case HotKeyGrab::Status::HeldElsewhere:
            std::fprintf(stderr, "stashbin: %s\n", qPrintable(detail));
            break;
        case HotKeyGrab::Status::NoDisplay:
            // An empty detail: the desktop simply has no such service.
            if (!detail.isEmpty()) {
                std::fprintf(stderr,
                             "stashbin: %s; taking Super+Shift+V on the X display instead\n",
                             qPrintable(detail));
            }
            grabX11HotKey();
            break;
    }
}

void AppDelegate::grabX11HotKey() {
    if (x11HotKeyTaken_) {
        return;
    }
    x11HotKeyTaken_ = true;
    switch (hotKey_->grab([this] { statusBarController_->togglePopover(); })) {
        case HotKeyGrab::Status::Grabbed:
        case HotKeyGrab::Status::Pending:
            break;
        case HotKeyGrab::Status::HeldElsewhere:
            std::fprintf(stderr,
                         "stashbin: another program already holds Super+Shift+V; running without "
                         "the hotkey (the tray icon still opens the history)\n");
            break;
        case HotKeyGrab::Status::NoDisplay:
            std::fprintf(stderr,
                         "stashbin: no X11 display to grab Super+Shift+V on; running without the "
                         "hotkey\n");
            break;
    }
    if (isWaylandSession()) {
        desktopShortcut_ = bindDesktopShortcut(ClipboardStore::defaultDataDirectory());
    }
}

}  // namespace stashbin
