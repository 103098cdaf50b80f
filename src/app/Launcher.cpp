#include "Launcher.h"

#include "AppDelegate.h"
#include "ClipboardStore.h"
#include "DisplayPlatform.h"
#include "InstanceClient.h"
#include "InstanceLock.h"
#include "InstancePaths.h"
#include "InstanceServer.h"
#include "RecordingPause.h"
#include "StatusBarController.h"
#include "TerminationSignals.h"
#include "UnplannedExit.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include <cstdio>

namespace stashbin {

namespace {

void printLine(const QString& line) {
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

// The name the lock file records and compares with the holder's executable,
// so that a PID reused by another program never counts as an instance.
QString executableName(const char* argv0) {
    QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    target.remove(QStringLiteral(" (deleted)"));
    const QString name =
        QFileInfo(target.isEmpty() ? QString::fromLocal8Bit(argv0) : target).fileName();
    return name.isEmpty() ? QStringLiteral("stashbin") : name;
}

std::optional<InstanceRequest> requestFor(CommandLine::Action action) {
    switch (action) {
        case CommandLine::Action::Show:
            return InstanceRequest::Show;
        case CommandLine::Action::Toggle:
            return InstanceRequest::Toggle;
        case CommandLine::Action::Quit:
            return InstanceRequest::Quit;
        case CommandLine::Action::Pause:
            return InstanceRequest::Pause;
        case CommandLine::Action::Resume:
            return InstanceRequest::Resume;
        default:
            return std::nullopt;
    }
}

}  // namespace

Launcher::Launcher(int& argc, char** argv) : argc_(argc), argv_(argv) {}

int Launcher::run() {
    QStringList arguments;
    for (int i = 0; i < argc_; ++i) {
        arguments << QString::fromLocal8Bit(argv_[i]);
    }
    const CommandLine::Parsed parsed =
        CommandLine::parse(arguments, QStringLiteral(STASHBIN_VERSION));
    switch (parsed.action) {
        case CommandLine::Action::PrintHelp:
        case CommandLine::Action::PrintVersion:
            std::fputs(qPrintable(parsed.text), stdout);
            return 0;
        case CommandLine::Action::Invalid:
            printLine(parsed.text);
            return 2;
        default:
            break;
    }

    QCoreApplication::setApplicationName(executableName(argv_[0]));
    QCoreApplication::setApplicationVersion(QStringLiteral(STASHBIN_VERSION));
    std::string error;
    const std::optional<InstancePaths> paths = InstancePaths::forDataDirectory(
        QFile::encodeName(ClipboardStore::defaultDataDirectory()).toStdString(), &error);
    if (!paths) {
        std::fprintf(stderr, "stashbin: %s\n", error.c_str());
        return 1;
    }

    InstanceLock lock(QFile::decodeName(paths->lockFile.c_str()));
    // An instance that ends while a request is on its way frees the lock:
    // then this process tries to take it again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (lock.tryAcquire()) {
            case InstanceLock::State::Failed:
                printLine(QStringLiteral("stashbin: %1").arg(lock.errorText()));
                return 1;
            case InstanceLock::State::Acquired:
                if (parsed.action == CommandLine::Action::Quit ||
                    parsed.action == CommandLine::Action::Pause ||
                    parsed.action == CommandLine::Action::Resume) {
                    // Nothing records copies, which is what --quit and
                    // --pause want; --resume wanted the opposite.
                    lock.release();
                    printLine(QStringLiteral("Stashbin is not running"));
                    return parsed.action == CommandLine::Action::Resume ? 1 : 0;
                }
                return runInstance(parsed.action, *paths);
            case InstanceLock::State::HeldByAnother:
                if (parsed.action == CommandLine::Action::Run) {
                    printLine(QString::fromLatin1(kAlreadyRunning));
                    return 0;
                }
                if (const std::optional<int> status = InstanceClient::handOver(
                        paths->socket, static_cast<pid_t>(lock.holderPid()),
                        *requestFor(parsed.action))) {
                    return *status;
                }
                break;
        }
    }
    printLine(QStringLiteral("stashbin: the running Stashbin kept ending and starting; try again"));
    return 1;
}

int Launcher::runInstance(CommandLine::Action action, const InstancePaths& paths) {
    if (!selectX11Platform()) {
        return 1;
    }
    QApplication application(argc_, argv_);
    application.setQuitOnLastWindowClosed(false);

    // Every way of stopping leaves the event loop; what is torn down after it
    // (the delegate first) finishes the save in progress.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::received, &application,
                     &QCoreApplication::quit);

    // Destroyed after the delegate: a --quit client sees its connection end
    // only once the application has been torn down.
    InstanceServer server;
    AppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching()) {
        return 1;
    }
    // The socket appears once copies are recorded: a script that waits for
    // it (or sends a request, which waits for it) knows its next copy counts.
    // Until then a request waits for the socket within its patience.
    QString error;
    if (!server.listen(QFile::decodeName(paths.socket.c_str()), &error)) {
        // Stashbin still runs; only requests from the command line fail.
        printLine(QStringLiteral("stashbin: %1").arg(error));
    }
    // Qt's X11 plugin calls exit() when the display goes away; the delegate
    // is then never destroyed, so its threads are stopped here first.
    const UnplannedExit unplannedExit([&delegate] { delegate.finishBackgroundWork(); },
                                      &qtDisplayConnectionBroken);
    StatusBarController* controller = delegate.statusBarController();
    RecordingPause* pause = delegate.recordingPause();
    QObject::connect(&server, &InstanceServer::requested, controller,
                     [controller, pause](InstanceRequest request) {
                         switch (request) {
                             case InstanceRequest::Show:
                                 controller->showPopoverAtPointer();
                                 break;
                             case InstanceRequest::Toggle:
                                 controller->togglePopoverAtPointer();
                                 break;
                             case InstanceRequest::Quit:
                                 QCoreApplication::quit();
                                 break;
                             case InstanceRequest::Pause:
                                 pause->setPaused(true);
                                 break;
                             case InstanceRequest::Resume:
                                 pause->setPaused(false);
                                 break;
                         }
                     });
    if (action == CommandLine::Action::Show || action == CommandLine::Action::Toggle) {
        QTimer::singleShot(0, controller, &StatusBarController::showPopoverAtPointer);
    }
    QApplication::exec();
    return 0;
}

}  // namespace stashbin
