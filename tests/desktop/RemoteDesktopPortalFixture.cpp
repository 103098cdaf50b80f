// A stand-in for the XDG desktop portal's RemoteDesktop interface, on the
// session bus it is started on: owns org.freedesktop.portal.Desktop and
// answers CreateSession, SelectDevices and Start as the portal documents (a
// Request object per call named after the caller and its handle_token, whose
// Response signal carries the result, sent before the method's reply), and
// takes NotifyKeyboardKeysym only in a started session that shares the
// keyboard. Approvals are remembered as the portal does with persist_mode 2:
// Start returns a new restore token (a UUID), good for one later session; a
// restore token that is not a UUID is an InvalidArgument error, one that is
// unknown (used already, or revoked) makes Start ask again.
//
//   remote_desktop_fixture LOG [--version N] [--no-restore] [--forward-to-mutter]
//
// --version N: the interface's version property (default 2); --no-restore:
// Start never returns a restore token (a desktop backend that keeps no
// approvals); --forward-to-mutter: the keys go on to mutter's own remote
// desktop (org.gnome.Mutter.RemoteDesktop on the same bus), as GNOME's
// backend does, through one mutter session kept for the fixture's life.
//
// Appends to LOG one line per event, and "ready" once it owns the name:
//   CreateSession
//   SelectDevices types=T persist_mode=P restore_token=TOKEN|none
//   Start restored|asked, then Start answer=approve|deny|cancel, or
//   Start pending (see SetAnswer "wait")
//   Issued TOKEN (the restore token Start returned)
//   Keysym 0xHEX 1|0
//   RequestClosed PATH, SessionClosed PATH
// Driven from the test through its own interface, org.stashbin.RemoteDesktopFixture
// on /fixture: SetAnswer(s) sets what the user answers when asked: approve
// (the default), deny (Response 1), cancel (Response 2) or wait (no answer
// until the request is closed); Revoke() forgets every approval.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSet>
#include <QStringList>
#include <QTextStream>
#include <QUuid>

#include <cstdio>

namespace {

const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kMutter = QStringLiteral("org.gnome.Mutter.RemoteDesktop");

struct Session {
    bool started = false;
    uint devices = 0;      // selected
    QString restoreToken;  // given to SelectDevices
    bool restorable = false;
};

class Portal final : public QDBusVirtualObject {
public:
    Portal(QString logPath, uint version, bool restore, bool forward)
        : logPath_(std::move(logPath)), version_(version), restore_(restore), forward_(forward) {}

    void log(const QString& line) const {
        QFile file(logPath_);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            QTextStream(&file) << line << '\n';
        }
    }

    void setAnswer(const QString& answer) { answer_ = answer; }
    void revoke() { approvals_.clear(); }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus(connection);
        const QString member = message.member();
        const QString interface = message.interface();
        const QVariantList args = message.arguments();
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") &&
            member == QLatin1String("Get") && message.path() == kDesktopPath) {
            const QString property = args.value(1).toString();
            if (args.value(0).toString() != kInterface ||
                (property != QLatin1String("version") &&
                 property != QLatin1String("AvailableDeviceTypes"))) {
                bus.send(message.createErrorReply(QDBusError::UnknownInterface,
                                                  QStringLiteral("no such interface")));
            } else {
                const uint value = property == QLatin1String("version") ? version_ : 7u;
                bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            }
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.portal.Session") &&
            member == QLatin1String("Close")) {
            log(QStringLiteral("SessionClosed %1").arg(message.path()));
            sessions_.remove(message.path());
            bus.send(message.createReply());
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.portal.Request") &&
            member == QLatin1String("Close")) {
            log(QStringLiteral("RequestClosed %1").arg(message.path()));
            pending_ = QDBusMessage();
            bus.send(message.createReply());
            return true;
        }
        if (interface != kInterface) {
            return false;
        }
        if (member == QLatin1String("CreateSession") && args.size() == 1) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.at(0));
            const QString path =
                QStringLiteral("%1/session/%2/%3")
                    .arg(kDesktopPath, senderPart(message),
                         options.value(QStringLiteral("session_handle_token")).toString());
            sessions_.insert(path, Session());
            log(QStringLiteral("CreateSession"));
            respond(
                bus, message, options, 0,
                {{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(path))}});
            return true;
        }
        if (member == QLatin1String("SelectDevices") && args.size() == 2) {
            const QString path = args.at(0).value<QDBusObjectPath>().path();
            const QVariantMap options = qdbus_cast<QVariantMap>(args.at(1));
            const QString token = options.value(QStringLiteral("restore_token")).toString();
            log(QStringLiteral("SelectDevices types=%1 persist_mode=%2 restore_token=%3")
                    .arg(options.value(QStringLiteral("types")).toUInt())
                    .arg(options.value(QStringLiteral("persist_mode")).toUInt())
                    .arg(token.isEmpty() ? QStringLiteral("none") : token));
            if (!sessions_.contains(path)) {
                bus.send(message.createErrorReply(QDBusError::AccessDenied,
                                                  QStringLiteral("Invalid session")));
                return true;
            }
            if (!token.isEmpty() && QUuid::fromString(token).isNull()) {
                bus.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
                    QStringLiteral("Restore token is not a valid UUID string")));
                return true;
            }
            Session& session = sessions_[path];
            session.devices = options.value(QStringLiteral("types"), 7u).toUInt();
            session.restoreToken = token;
            // A token is good once: it is used up as it is looked up.
            session.restorable = approvals_.remove(token);
            respond(bus, message, options, 0, {});
            return true;
        }
        if (member == QLatin1String("Start") && args.size() == 3) {
            const QString path = args.at(0).value<QDBusObjectPath>().path();
            const QVariantMap options = qdbus_cast<QVariantMap>(args.at(2));
            if (!sessions_.contains(path)) {
                bus.send(message.createErrorReply(QDBusError::AccessDenied,
                                                  QStringLiteral("Invalid session")));
                return true;
            }
            Session& session = sessions_[path];
            QString answer = QStringLiteral("approve");
            if (session.restorable) {
                log(QStringLiteral("Start restored"));
            } else {
                log(QStringLiteral("Start asked"));
                answer = answer_;
            }
            if (answer == QLatin1String("wait")) {
                log(QStringLiteral("Start pending"));
                const QString request = requestPath(message, options);
                bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
                pending_ = message;
                return true;
            }
            if (!session.restorable) {
                log(QStringLiteral("Start answer=%1").arg(answer));
            }
            if (answer != QLatin1String("approve")) {
                sessions_.remove(path);
                respond(bus, message, options, answer == QLatin1String("deny") ? 1 : 2, {});
                return true;
            }
            session.started = true;
            QVariantMap results{{QStringLiteral("devices"), session.devices & 7u}};
            if (restore_) {
                const QString issued = QUuid::createUuid().toString(QUuid::WithoutBraces);
                approvals_.insert(issued);
                results.insert(QStringLiteral("restore_token"), issued);
                log(QStringLiteral("Issued %1").arg(issued));
            }
            respond(bus, message, options, 0, results);
            return true;
        }
        if (member == QLatin1String("NotifyKeyboardKeysym") && args.size() == 4) {
            const QString path = args.at(0).value<QDBusObjectPath>().path();
            const auto it = sessions_.constFind(path);
            if (it == sessions_.constEnd() || !it->started || (it->devices & 1u) == 0) {
                bus.send(message.createErrorReply(
                    QDBusError::Failed,
                    QStringLiteral("Session is not allowed to call NotifyKeyboard methods")));
                return true;
            }
            const int keysym = args.at(2).toInt();
            const uint state = args.at(3).toUInt();
            log(QStringLiteral("Keysym 0x%1 %2").arg(keysym, 0, 16).arg(state));
            if (forward_ && !forward(bus, keysym, state != 0)) {
                bus.send(message.createErrorReply(QDBusError::Failed,
                                                  QStringLiteral("mutter refused the key")));
                return true;
            }
            bus.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    static QString senderPart(const QDBusMessage& message) {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return sender;
    }

    static QString requestPath(const QDBusMessage& call, const QVariantMap& options) {
        return QStringLiteral("%1/request/%2/%3")
            .arg(kDesktopPath, senderPart(call),
                 options.value(QStringLiteral("handle_token")).toString());
    }

    // The Response first, then the reply naming the request.
    static void respond(QDBusConnection& bus, const QDBusMessage& call, const QVariantMap& options,
                        uint response, const QVariantMap& results) {
        const QString request = requestPath(call, options);
        QDBusMessage signal = QDBusMessage::createTargetedSignal(
            call.service(), request, QStringLiteral("org.freedesktop.portal.Request"),
            QStringLiteral("Response"));
        signal << response << results;
        bus.send(signal);
        bus.send(call.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    }

    bool forward(QDBusConnection& bus, int keysym, bool pressed) {
        if (mutterSession_.isEmpty()) {
            const QDBusReply<QDBusObjectPath> created = bus.call(QDBusMessage::createMethodCall(
                kMutter, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), kMutter,
                QStringLiteral("CreateSession")));
            if (!created.isValid()) {
                std::fprintf(stderr, "remote_desktop_fixture: mutter: %s\n",
                             qPrintable(created.error().message()));
                return false;
            }
            const QDBusMessage started = bus.call(QDBusMessage::createMethodCall(
                kMutter, created.value().path(), kMutter + QStringLiteral(".Session"),
                QStringLiteral("Start")));
            if (started.type() == QDBusMessage::ErrorMessage) {
                std::fprintf(stderr, "remote_desktop_fixture: mutter: %s\n",
                             qPrintable(started.errorMessage()));
                return false;
            }
            mutterSession_ = created.value().path();
        }
        QDBusMessage key = QDBusMessage::createMethodCall(kMutter, mutterSession_,
                                                          kMutter + QStringLiteral(".Session"),
                                                          QStringLiteral("NotifyKeyboardKeysym"));
        key << QVariant::fromValue(quint32(keysym)) << pressed;
        return bus.call(key).type() != QDBusMessage::ErrorMessage;
    }

    QString logPath_;
    uint version_;
    bool restore_;
    bool forward_;
    QString answer_ = QStringLiteral("approve");
    QHash<QString, Session> sessions_;
    QSet<QString> approvals_;  // restore tokens issued and not used yet
    QDBusMessage pending_;     // a Start left unanswered
    QString mutterSession_;
};

class Control final : public QDBusVirtualObject {
public:
    explicit Control(Portal& portal) : portal_(portal) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QDBusConnection bus(connection);
        if (message.interface() != QLatin1String("org.stashbin.RemoteDesktopFixture")) {
            return false;
        }
        if (message.member() == QLatin1String("SetAnswer")) {
            portal_.setAnswer(message.arguments().value(0).toString());
        } else if (message.member() == QLatin1String("Revoke")) {
            portal_.revoke();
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
        std::fputs(
            "usage: remote_desktop_fixture LOG [--version N] [--no-restore] "
            "[--forward-to-mutter]\n",
            stderr);
        return 2;
    }
    const qsizetype versionAt = args.indexOf(QStringLiteral("--version"));
    const uint version = versionAt > 0 ? args.value(versionAt + 1).toUInt() : 2u;
    Portal portal(args.at(1), version, !args.contains(QStringLiteral("--no-restore")),
                  args.contains(QStringLiteral("--forward-to-mutter")));
    Control control(portal);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(kDesktopPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(QStringLiteral("/fixture"), &control) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "remote_desktop_fixture: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    portal.log(QStringLiteral("ready"));
    return app.exec();
}
