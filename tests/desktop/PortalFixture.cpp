// A stand-in for the XDG desktop portal's GlobalShortcuts, on the session bus
// it is started on: owns org.freedesktop.portal.Desktop and answers
// CreateSession and BindShortcuts as the portal documents (a Request object
// per call named after the caller and its handle_token, whose Response signal
// carries the result). Each Response is sent before the method's reply, as a
// quick portal may do, so a caller that follows the request path only after
// the reply misses it.
//
//   portal_fixture LOG [--deny] [--without-shortcuts] [--legacy-requests]
//
// Appends to LOG one line per call it got ("CreateSession ...",
// "BindShortcuts ...", "Close ..."), and "ready" once it owns the name.
// --deny answers BindShortcuts with response 1 (the user said no);
// --without-shortcuts offers no GlobalShortcuts interface at all;
// --legacy-requests names requests as portals before the documented naming
// did (not after the caller and token) and sends each Response 100 ms after
// the reply, as such a portal's callers expect.
// Driven from the test through its own interface, org.stashbin.PortalFixture
// on /fixture: Activate(s id) emits Activated for the last session;
// CloseSession() emits the session's Closed signal.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

struct Shortcut {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(Shortcut)

namespace {

const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

class Portal final : public QDBusVirtualObject {
public:
    Portal(QString logPath, bool deny, bool withShortcuts, bool legacyRequests)
        : logPath_(std::move(logPath)),
          deny_(deny),
          withShortcuts_(withShortcuts),
          legacyRequests_(legacyRequests) {}

    void log(const QString& line) const {
        QFile file(logPath_);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream(&file) << line << '\n';
        }
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus(connection);
        const QString member = message.member();
        const QString interface = message.interface();
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") &&
            member == QLatin1String("Get") && message.path() == kDesktopPath) {
            if (!withShortcuts_ || message.arguments().value(0).toString() != kInterface) {
                bus.send(message.createErrorReply(QDBusError::UnknownInterface,
                                                  QStringLiteral("no such interface")));
            } else {
                bus.send(message.createReply(
                    QVariant::fromValue(QDBusVariant(QVariant::fromValue(uint(1))))));
            }
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.portal.Session") &&
            member == QLatin1String("Close")) {
            log(QStringLiteral("Close %1").arg(message.path()));
            bus.send(message.createReply());
            return true;
        }
        if (!withShortcuts_ || interface != kInterface) {
            return false;
        }
        const QVariantList args = message.arguments();
        if (member == QLatin1String("CreateSession") && args.size() == 1) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.at(0));
            const QString token = options.value(QStringLiteral("handle_token")).toString();
            const QString sessionToken =
                options.value(QStringLiteral("session_handle_token")).toString();
            log(QStringLiteral("CreateSession handle_token=%1 session_handle_token=%2")
                    .arg(token, sessionToken));
            session_ = QStringLiteral("%1/session/%2/%3")
                           .arg(kDesktopPath, senderPart(message), sessionToken);
            // The documented type of session_handle is a string.
            respond(bus, message, token, 0, {{QStringLiteral("session_handle"), session_}});
            return true;
        }
        if (member == QLatin1String("BindShortcuts") && args.size() == 4) {
            const QString session = args.at(0).value<QDBusObjectPath>().path();
            const auto shortcuts = qdbus_cast<QList<Shortcut>>(args.at(1));
            const QVariantMap options = qdbus_cast<QVariantMap>(args.at(3));
            const QString token = options.value(QStringLiteral("handle_token")).toString();
            QStringList described;
            QList<Shortcut> bound;
            for (const Shortcut& shortcut : shortcuts) {
                described
                    << QStringLiteral("id=%1 description=%2 preferred_trigger=%3")
                           .arg(shortcut.id,
                                shortcut.properties.value(QStringLiteral("description")).toString(),
                                shortcut.properties.value(QStringLiteral("preferred_trigger"))
                                    .toString());
                bound.append(
                    {shortcut.id,
                     {{QStringLiteral("description"),
                       shortcut.properties.value(QStringLiteral("description"))},
                      {QStringLiteral("trigger_description"), QStringLiteral("Super+Shift+V")}}});
            }
            log(QStringLiteral("BindShortcuts session=%1 known=%2 %3")
                    .arg(session,
                         session == session_ ? QStringLiteral("yes") : QStringLiteral("no"),
                         described.join(QStringLiteral("; "))));
            if (deny_) {
                respond(bus, message, token, 1, {});
            } else {
                respond(bus, message, token, 0,
                        {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
            }
            return true;
        }
        return false;
    }

    QString session() const { return session_; }

private:
    static QString senderPart(const QDBusMessage& message) {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return sender;
    }

    // The Response first, then the reply naming the request; with legacy
    // requests the reply first and the Response later.
    void respond(QDBusConnection& bus, const QDBusMessage& call, const QString& token,
                 uint response, const QVariantMap& results) {
        const QString request =
            legacyRequests_
                ? QStringLiteral("%1/request/legacy%2").arg(kDesktopPath).arg(++legacyCount_)
                : QStringLiteral("%1/request/%2/%3").arg(kDesktopPath, senderPart(call), token);
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            call.service(), request, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"));
        signal << response << results;
        const QDBusMessage reply = call.createReply(QVariant::fromValue(QDBusObjectPath(request)));
        if (legacyRequests_) {
            bus.send(reply);
            QTimer::singleShot(100, [bus, signal]() mutable { bus.send(signal); });
        } else {
            bus.send(signal);
            bus.send(reply);
        }
    }

    QString logPath_;
    bool deny_;
    bool withShortcuts_;
    bool legacyRequests_;
    int legacyCount_ = 0;
    QString session_;
};

class Control final : public QDBusVirtualObject {
public:
    explicit Control(Portal& portal) : portal_(portal) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus(connection);
        if (message.interface() != QLatin1String("org.stashbin.PortalFixture")) {
            return false;
        }
        if (message.member() == QLatin1String("Activate")) {
            QDBusMessage signal =
                QDBusMessage::createSignal(kDesktopPath, kInterface, QStringLiteral("Activated"));
            signal << QVariant::fromValue(QDBusObjectPath(portal_.session()))
                   << message.arguments().value(0).toString()
                   << qulonglong(QDateTime::currentMSecsSinceEpoch()) << QVariantMap();
            bus.send(signal);
        } else if (message.member() == QLatin1String("CloseSession")) {
            QDBusMessage signal = QDBusMessage::createSignal(
                portal_.session(), QStringLiteral("org.freedesktop.portal.Session"),
                QStringLiteral("Closed"));
            signal << QVariantMap();
            bus.send(signal);
        } else {
            return false;
        }
        bus.send(message.createReply());
        return true;
    }

private:
    Portal& portal_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("usage: portal_fixture LOG [--deny] [--without-shortcuts] [--legacy-requests]\n",
                   stderr);
        return 2;
    }
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    Portal portal(args.at(1), args.contains(QStringLiteral("--deny")),
                  !args.contains(QStringLiteral("--without-shortcuts")),
                  args.contains(QStringLiteral("--legacy-requests")));
    Control control(portal);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(kDesktopPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(QStringLiteral("/fixture"), &control) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "portal_fixture: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    portal.log(QStringLiteral("ready"));
    return app.exec();
}
