#include "WaylandSession.h"

#include "BackgroundJob.h"
#include "DesktopShortcutHint.h"
#include "GnomeCustomShortcut.h"
#include "SwayBinding.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <cstdio>

namespace stashbin {
namespace {

constexpr const char* kCommand = "stashbin --toggle";
// How long sway has for the whole exchange: a frozen sway costs only a line.
constexpr std::chrono::milliseconds kSwayDeadline{3000};
constexpr const char* kGnomeSettingsPlace =
    "Settings → Keyboard → View and Customize Shortcuts → Custom Shortcuts";

void printHint(const QString& heldBy = {}) {
    const QString line = desktopShortcutHint(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                             !qEnvironmentVariableIsEmpty("SWAYSOCK"), heldBy);
    std::fprintf(stderr, "%s\n", qPrintable(line));
}

void tellSway(const SwayBinding::Outcome& outcome) {
    switch (outcome.kind) {
        case SwayBinding::Outcome::Kind::Bound:
            std::fprintf(stderr,
                         "stashbin: Super+Shift+V bound in sway to '%s' until sway exits or "
                         "reloads its config (the config file is not changed)\n",
                         kCommand);
            break;
        case SwayBinding::Outcome::Kind::HeldByConfig:
            printHint(QStringLiteral("in your sway config: %1").arg(outcome.configLine));
            break;
        case SwayBinding::Outcome::Kind::Failed:
            std::fprintf(stderr, "stashbin: could not bind Super+Shift+V in sway: %s\n",
                         qPrintable(outcome.reason));
            printHint();
            break;
    }
}

void tellGnome(const GnomeCustomShortcut::Outcome& outcome) {
    using Kind = GnomeCustomShortcut::Outcome::Kind;
    switch (outcome.kind) {
        case Kind::Added:
            std::fprintf(stderr,
                         "stashbin: added the GNOME keyboard shortcut \"%s\": Super+Shift+V runs "
                         "'%s' (change or remove it in %s)\n",
                         qPrintable(outcome.name), kCommand, kGnomeSettingsPlace);
            break;
        case Kind::InPlace:
            std::fprintf(stderr,
                         "stashbin: GNOME's keyboard shortcut \"%s\" (%s) opens the history "
                         "(change it in %s)\n",
                         qPrintable(outcome.name), qPrintable(outcome.binding),
                         kGnomeSettingsPlace);
            break;
        case Kind::Taken:
            printHint(outcome.heldBy);
            break;
        case Kind::Declined:
        case Kind::Unavailable:
            printHint();
            break;
        case Kind::Failed:
            std::fprintf(stderr, "stashbin: could not add a GNOME keyboard shortcut: %s\n",
                         qPrintable(outcome.reason));
            printHint();
            break;
    }
}

}  // namespace

bool isWaylandSession() {
    // A variable set to an empty string counts as unset, and the session type matches in any case.
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("XDG_SESSION_TYPE").compare("wayland", Qt::CaseInsensitive) == 0;
}

std::unique_ptr<BackgroundJob> bindDesktopShortcut(const QString& dataDirectory) {
    const QString swaySocket = qEnvironmentVariable("SWAYSOCK");
    if (!swaySocket.isEmpty()) {
        return std::make_unique<BackgroundJob>(
            [swaySocket] {
                return SwayBinding::bind(swaySocket, QString::fromUtf8(kCommand), kSwayDeadline);
            },
            &tellSway);
    }
    const QStringList desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive)) {
        const QString marker = QDir(dataDirectory).filePath(QStringLiteral("gnome-shortcut"));
        return std::make_unique<BackgroundJob>(
            [marker] { return GnomeCustomShortcut::ensure(marker, QString::fromUtf8(kCommand)); },
            &tellGnome);
    }
    printHint();
    return nullptr;
}

}  // namespace stashbin
