// Types keys through mutter, as a user at a keyboard would: mutter's seat has
// no keyboard of its own when it runs headless, and a RemoteDesktop session
// (org.gnome.Mutter.RemoteDesktop on the session bus) adds a virtual one,
// whose key events mutter routes to the window that has the keyboard focus.
//
//   mutter_keyboard
//
// Starts the session, prints "ready", then reads one key name a line from
// standard input (Down, Up, Left, Right, Return, Escape, or one printable
// ASCII character; "shift+" before it holds Shift around it), presses and
// releases it, and prints "typed NAME" once mutter has taken every event.
// The session lives until standard input ends.
// Exits with status 1, after one line on standard error, when mutter refuses
// the session or a key, or a name is unknown.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QString>
#include <QThread>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSessionInterface = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");

// The X keysym of a key name; 0 for an unknown one.
quint32 keysym(const std::string& name) {
    struct Named {
        const char* name;
        quint32 keysym;
    };
    static constexpr Named kNamed[] = {
        {"Down", 0xff54},  {"Up", 0xff52},     {"Left", 0xff51},
        {"Right", 0xff53}, {"Return", 0xff0d}, {"Escape", 0xff1b},
    };
    for (const Named& named : kNamed) {
        if (name == named.name) {
            return named.keysym;
        }
    }
    // Printable ASCII characters are their own keysyms.
    if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7f) {
        return static_cast<unsigned char>(name[0]);
    }
    return 0;
}

bool fail(const QString& what) {
    std::fprintf(stderr, "mutter_keyboard: %s\n", qPrintable(what));
    return false;
}

bool call(QDBusConnection& bus, const QString& path, const QString& method,
          const QVariantList& arguments, QDBusMessage* reply = nullptr) {
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, path, kSessionInterface, method);
    message.setArguments(arguments);
    const QDBusMessage answer = bus.call(message);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        return fail(QStringLiteral("%1: %2").arg(method, answer.errorMessage()));
    }
    if (reply != nullptr) {
        *reply = answer;
    }
    return true;
}

bool run() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return fail(QStringLiteral("no session bus"));
    }
    const QDBusReply<QDBusObjectPath> created = bus.call(
        QDBusMessage::createMethodCall(kService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                       kService, QStringLiteral("CreateSession")));
    if (!created.isValid()) {
        return fail(QStringLiteral("CreateSession: %1").arg(created.error().message()));
    }
    const QString session = created.value().path();
    if (!call(bus, session, QStringLiteral("Start"), {})) {
        return false;
    }
    const auto notify = [&bus, &session](quint32 sym, bool pressed) {
        return call(bus, session, QStringLiteral("NotifyKeyboardKeysym"),
                    {QVariant::fromValue(sym), QVariant::fromValue(pressed)});
    };
    constexpr quint32 kShiftL = 0xffe1;
    // The first key events of a new virtual keyboard only make it the seat's
    // keyboard, and XWayland's clients learn its keymap a moment later: a
    // Shift goes first, and the keys wait until that moment has passed.
    if (!notify(kShiftL, true) || !notify(kShiftL, false)) {
        return false;
    }
    QThread::msleep(500);
    std::puts("ready");
    std::fflush(stdout);
    const std::string shiftPrefix = "shift+";
    std::string name;
    while (std::getline(std::cin, name)) {
        const bool shifted = name.rfind(shiftPrefix, 0) == 0;
        const quint32 sym = keysym(shifted ? name.substr(shiftPrefix.size()) : name);
        if (sym == 0) {
            return fail(QStringLiteral("unknown key %1").arg(QString::fromStdString(name)));
        }
        if ((shifted && !notify(kShiftL, true)) || !notify(sym, true) || !notify(sym, false) ||
            (shifted && !notify(kShiftL, false))) {
            return false;
        }
        std::printf("typed %s\n", name.c_str());
        std::fflush(stdout);
    }
    call(bus, session, QStringLiteral("Stop"), {});
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    return run() ? 0 : 1;
}
