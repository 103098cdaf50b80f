#include "PortalHotKey.h"

#include "PortalObjects.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>

namespace {

// One entry of BindShortcuts' list and of its answer: an id and its properties.
struct WireShortcut {
    QString id;
    QVariantMap properties;
};

// Written as the structure (sa{sv}). The fields must be streamed in the same order here and in the
// reading operator, since D-Bus carries no field names.
QDBusArgument& operator<<(QDBusArgument& argument, const WireShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, WireShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

Q_DECLARE_METATYPE(WireShortcut)

namespace stashbin {

namespace {

using portal::kDesktopPath;
using portal::kRequestInterface;
using portal::kService;
using portal::kSessionInterface;
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

}  // namespace

PortalHotKey::PortalHotKey(QDBusConnection bus, Settled onSettled)
    : bus_(std::move(bus)), onSettled_(std::move(onSettled)) {
    // Both types must be known to QtDBus before BindShortcuts sends the list and its answer is
    // read back.
    qDBusRegisterMetaType<WireShortcut>();
    qDBusRegisterMetaType<QList<WireShortcut>>();
}

PortalHotKey::~PortalHotKey() {
    closeSession();
}

void PortalHotKey::closeSession() {
    // Sent without waiting for the answer; closing one the desktop closed
    // already only earns an error reply nobody reads.
    if (!sessionPath_.isEmpty()) {
        bus_.send(QDBusMessage::createMethodCall(kService, sessionPath_, kSessionInterface,
                                                 QStringLiteral("Close")));
        sessionPath_.clear();
    }
}

HotKeyGrab::Status PortalHotKey::grab(std::function<void()> onPress) {
    onPress_ = std::move(onPress);
    QDBusMessage message = QDBusMessage::createMethodCall(
        kService, kDesktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    message << kInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                afterVersion(*finished);
            });
    return Status::Pending;
}

bool PortalHotKey::isCombination(quint32, quint32) const {
    return false;
}

void PortalHotKey::afterVersion(QDBusPendingCallWatcher& reply) {
    if (reply.isError()) {
        // No portal, or one without GlobalShortcuts, is the usual case on
        // many desktops and reported without a reason; a portal that does not
        // answer is not.
        const QDBusError::ErrorType type = reply.error().type();
        // These errors mean that the service, object, interface or property is not there. Others,
        // such as a timeout, carry the bus's message to the user.
        const bool absent =
            type == QDBusError::ServiceUnknown || type == QDBusError::UnknownObject ||
            type == QDBusError::UnknownInterface || type == QDBusError::UnknownProperty ||
            type == QDBusError::UnknownMethod || type == QDBusError::InvalidArgs;
        settle(Status::NoDisplay,
               absent ? QString()
                      : tr("the desktop portal did not answer (%1)").arg(reply.error().message()));
        return;
    }
    // Set before the request goes out, because onResponse() has only step_ to tell which request a
    // Response belongs to.
    step_ = Step::CreateSession;
    // Two tokens are used here: this one names the session, and sendRequest() takes another for
    // the request.
    sendRequest(QStringLiteral("CreateSession"), {},
                {{QStringLiteral("session_handle_token"), nextToken()}});
}

void PortalHotKey::sendRequest(const QString& method, QVariantList arguments, QVariantMap options) {
    // Followed before the call is made: see portal::requestPath.
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    const QString predicted = portal::requestPath(bus_, token);
    followResponse(predicted);

    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kDesktopPath, kInterface, method);
    arguments.append(options);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, method, predicted](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                if (lost_) {
                    return;
                }
                if (finished->isError()) {
                    settle(Status::NoDisplay, tr("the desktop portal refused %1 (%2)")
                                                  .arg(method, finished->error().message()));
                    return;
                }
                // A portal older than the documented naming returns another
                // path: follow that one instead, unless the Response came
                // already (the answer may well come after it).
                const QList<QVariant> answer = finished->reply().arguments();
                const QString path =
                    answer.isEmpty() ? QString() : answer.first().value<QDBusObjectPath>().path();
                if (requestPath_ == predicted && !path.isEmpty() && path != predicted) {
                    unfollowResponse();
                    followResponse(path);
                }
            });
}

void PortalHotKey::followResponse(const QString& requestPath) {
    requestPath_ = requestPath;
    bus_.connect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                 SLOT(onResponse(uint, QVariantMap)));
}

void PortalHotKey::unfollowResponse() {
    if (!requestPath_.isEmpty()) {
        bus_.disconnect(kService, requestPath_, kRequestInterface, QStringLiteral("Response"), this,
                        SLOT(onResponse(uint, QVariantMap)));
        requestPath_.clear();
    }
}

void PortalHotKey::onResponse(uint response, const QVariantMap& results) {
    // Must come before the handlers: afterCreateSession() sends the next request and sets
    // requestPath_ anew, and unfollowing afterwards would drop that one.
    unfollowResponse();
    if (lost_) {
        return;
    }
    // Zero is success. Any other value ends the chain in either step: 1 is reported as a refusal
    // by the user, 2 or more with the general message.
    if (response != 0) {
        settle(Status::NoDisplay,
               response == 1 ? tr("the global shortcut was turned down in the desktop's dialog")
                             : tr("the desktop portal ended the global shortcut request"));
        return;
    }
    if (step_ == Step::CreateSession) {
        afterCreateSession(results);
    } else if (step_ == Step::BindShortcuts) {
        afterBindShortcuts(results);
    }
}

void PortalHotKey::afterCreateSession(const QVariantMap& results) {
    sessionPath_ = portal::handlePath(results.value(QStringLiteral("session_handle")));
    if (sessionPath_.isEmpty()) {
        settle(Status::NoDisplay, tr("the desktop portal created no global shortcuts session"));
        return;
    }
    bus_.connect(kService, kDesktopPath, kInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    bus_.connect(kService, sessionPath_, kSessionInterface, QStringLiteral("Closed"), this,
                 SLOT(onSessionClosed(QVariantMap)));

    const QList<WireShortcut> shortcuts{
        {QString::fromLatin1(kShortcutId),
         {{QStringLiteral("description"), tr("Show clipboard history")},
          {QStringLiteral("preferred_trigger"), QString::fromLatin1(kPreferredTrigger)}}}};
    step_ = Step::BindShortcuts;
    sendRequest(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(sessionPath_)), QVariant::fromValue(shortcuts),
                 QString()},
                {});
}

void PortalHotKey::afterBindShortcuts(const QVariantMap& results) {
    step_ = Step::Bound;
    // A portal that leaves the bus takes the session with it.
    auto* watcher =
        new QDBusServiceWatcher(kService, bus_, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        if (!lost_) {
            sessionPath_.clear();  // nobody left to close it
            settle(Status::NoDisplay, tr("the desktop portal left the session"));
        }
    });
    QString trigger;
    const auto bound = qdbus_cast<QList<WireShortcut>>(results.value(QStringLiteral("shortcuts")));
    for (const WireShortcut& shortcut : bound) {
        if (shortcut.id == QLatin1String(kShortcutId)) {
            trigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    settle(Status::Grabbed, trigger);
}

void PortalHotKey::onActivated(const QDBusObjectPath& session, const QString& shortcutId,
                               qulonglong, const QVariantMap&) {
    // Compares the session as well as the id, since another session may use the same id for its
    // own shortcut.
    if (!lost_ && step_ == Step::Bound && session.path() == sessionPath_ &&
        shortcutId == QLatin1String(kShortcutId) && onPress_) {
        onPress_();
    }
}

void PortalHotKey::onSessionClosed(const QVariantMap&) {
    if (!lost_) {
        settle(Status::NoDisplay, tr("the desktop closed the global shortcuts session"));
    }
}

void PortalHotKey::settle(Status outcome, const QString& detail) {
    if (outcome == Status::NoDisplay) {
        lost_ = true;
        unfollowResponse();
        if (!sessionPath_.isEmpty()) {
            bus_.disconnect(kService, kDesktopPath, kInterface, QStringLiteral("Activated"), this,
                            SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
            bus_.disconnect(kService, sessionPath_, kSessionInterface, QStringLiteral("Closed"),
                            this, SLOT(onSessionClosed(QVariantMap)));
            closeSession();
        }
    }
    if (onSettled_) {
        onSettled_(outcome, detail);
    }
}

QString PortalHotKey::nextToken() {
    // Incremented before use, so the first token is "stashbin1". The counter never goes back,
    // which keeps the request paths of this object distinct.
    return QStringLiteral("stashbin%1").arg(++tokens_);
}

}  // namespace stashbin
