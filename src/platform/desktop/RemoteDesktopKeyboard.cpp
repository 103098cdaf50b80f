#include "RemoteDesktopKeyboard.h"

#include "PortalObjects.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace stashbin {
namespace {

using portal::kDesktopPath;
using portal::kRequestInterface;
using portal::kService;
using portal::kSessionInterface;
const QString kInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
constexpr uint kPressed = 1;
constexpr uint kReleased = 0;

std::vector<int> keysymsOf(PasteKey key) {
    switch (key) {
        case PasteKey::CtrlV:
            return {XKB_KEY_Control_L, XKB_KEY_v};
        case PasteKey::CtrlShiftV:
            return {XKB_KEY_Control_L, XKB_KEY_Shift_L, XKB_KEY_v};
        case PasteKey::ShiftInsert:
            return {XKB_KEY_Shift_L, XKB_KEY_Insert};
    }
    return {};
}

}  // namespace

// Takes the Response of one request on the thread that waits for it, and
// ends that wait.
class ResponseCatcher final : public QObject {
    Q_OBJECT

public:
    explicit ResponseCatcher(QEventLoop& loop) : loop_(loop) {}

    bool answered = false;
    uint code = 2;
    QVariantMap results;

public slots:
    void onResponse(uint response, const QVariantMap& answer) {
        if (!answered) {
            answered = true;
            code = response;
            results = answer;
            loop_.quit();
        }
    }

private:
    QEventLoop& loop_;
};

RemoteDesktopKeyboard::RemoteDesktopKeyboard(RestoreTokenFile tokenFile, QString busAddress,
                                             std::chrono::milliseconds approvalPatience)
    : tokenFile_(std::move(tokenFile)),
      busAddress_(std::move(busAddress)),
      approvalPatience_(approvalPatience),
      connectionName_(QStringLiteral("stashbin-remote-desktop-%1")
                          .arg(reinterpret_cast<quintptr>(this), 0, 16)) {}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard() {
    if (bus_) {
        bus_.reset();
        // Leaving the bus also ends any session of ours the portal still has.
        QDBusConnection::disconnectFromBus(connectionName_);
    }
}

void RemoteDesktopKeyboard::interrupt() {
    interrupted_ = true;
    const std::lock_guard lock(loopMutex_);
    if (loop_ != nullptr) {
        QMetaObject::invokeMethod(loop_, &QEventLoop::quit, Qt::QueuedConnection);
    }
}

bool RemoteDesktopKeyboard::connect(QString* why) {
    if (!bus_) {
        bus_ = busAddress_.isEmpty()
                   ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName_)
                   : QDBusConnection::connectToBus(busAddress_, connectionName_);
    }
    if (!bus_->isConnected()) {
        *why = QStringLiteral("there is no session bus to reach the desktop portal (%1)")
                   .arg(bus_->lastError().message());
        return false;
    }
    return true;
}

bool RemoteDesktopKeyboard::available(QString* why) {
    if (available_) {
        if (!*available_) {
            *why = whyUnavailable_;
        }
        return *available_;
    }
    // A portal that does not answer in time (one being started on demand)
    // is asked again next time; every other answer is kept.
    bool lateAnswer = false;
    auto property = [this, &lateAnswer](const QString& name) -> std::optional<uint> {
        QDBusMessage message = QDBusMessage::createMethodCall(
            kService, kDesktopPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        message << kInterface << name;
        const QDBusMessage reply =
            bus_->call(message, QDBus::Block, static_cast<int>(kCallTimeout.count()));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            const QDBusError::ErrorType type = QDBusError(reply).type();
            lateAnswer = type == QDBusError::NoReply || type == QDBusError::Timeout ||
                         type == QDBusError::TimedOut;
            whyUnavailable_ = QStringLiteral("the desktop portal offers no remote desktop (%1)")
                                  .arg(reply.errorMessage());
            return std::nullopt;
        }
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
    };
    bool usable = false;
    if (!connect(why)) {
        return false;
    }
    if (const std::optional<uint> version = property(QStringLiteral("version"))) {
        if (*version < 2) {
            whyUnavailable_ =
                QStringLiteral(
                    "the desktop portal cannot remember the permission to type (its "
                    "RemoteDesktop interface is version %1; restoring an approval takes 2)")
                    .arg(*version);
        } else if (const std::optional<uint> devices =
                       property(QStringLiteral("AvailableDeviceTypes"))) {
            usable = (*devices & kKeyboard) != 0;
            whyUnavailable_ =
                usable ? QString() : QStringLiteral("the desktop portal offers no keyboard");
        }
    }
    if (!lateAnswer) {
        available_ = usable;
    }
    if (!usable) {
        *why = whyUnavailable_;
    }
    return usable;
}

QString RemoteDesktopKeyboard::nextToken() {
    return QStringLiteral("stashbin_paste%1").arg(++tokens_);
}

std::optional<RemoteDesktopKeyboard::Response> RemoteDesktopKeyboard::request(
    const QString& method, QVariantList arguments, QVariantMap options,
    std::chrono::milliseconds patience, QString* why, bool* errorReply) {
    // Followed before the call is made: see portal::requestPath.
    const QString token = nextToken();
    options.insert(QStringLiteral("handle_token"), token);
    const QString predicted = portal::requestPath(*bus_, token);

    QEventLoop loop;
    ResponseCatcher catcher(loop);
    std::vector<QString> followed;
    auto follow = [&](const QString& path) {
        bus_->connect(kService, path, kRequestInterface, QStringLiteral("Response"), &catcher,
                      SLOT(onResponse(uint, QVariantMap)));
        followed.push_back(path);
    };
    auto unfollow = [&] {
        for (const QString& path : followed) {
            bus_->disconnect(kService, path, kRequestInterface, QStringLiteral("Response"),
                             &catcher, SLOT(onResponse(uint, QVariantMap)));
        }
    };
    follow(predicted);

    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kDesktopPath, kInterface, method);
    arguments.append(options);
    message.setArguments(arguments);
    const QDBusMessage reply =
        bus_->call(message, QDBus::Block, static_cast<int>(kCallTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        unfollow();
        *why =
            QStringLiteral("the desktop portal refused %1 (%2)").arg(method, reply.errorMessage());
        if (errorReply != nullptr) {
            *errorReply = true;
        }
        return std::nullopt;
    }
    // A portal older than the documented naming returns another path.
    const QString path = reply.arguments().isEmpty()
                             ? QString()
                             : reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (!path.isEmpty() && path != predicted) {
        follow(path);
    }

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(patience);
    {
        const std::lock_guard lock(loopMutex_);
        loop_ = &loop;
    }
    if (!interrupted_) {
        loop.exec();  // until the Response, the deadline or interrupt()
    }
    {
        const std::lock_guard lock(loopMutex_);
        loop_ = nullptr;
    }
    unfollow();
    if (!catcher.answered) {
        // Closing the request takes its dialog away.
        call(path.isEmpty() ? predicted : path, kRequestInterface, QStringLiteral("Close"), {},
             nullptr);
        *why = interrupted_ ? QStringLiteral("Stashbin quit while the desktop was asked")
                            : QStringLiteral("the desktop portal did not answer %1 within %2 s")
                                  .arg(method)
                                  .arg(patience.count() / 1000.0);
        return std::nullopt;
    }
    return Response{catcher.code, catcher.results};
}

bool RemoteDesktopKeyboard::call(const QString& path, const QString& interface,
                                 const QString& method, const QVariantList& arguments,
                                 QString* why) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply =
        bus_->call(message, QDBus::Block, static_cast<int>(kCallTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (why != nullptr) {
            *why = QStringLiteral("the desktop portal refused %1 (%2)")
                       .arg(method, reply.errorMessage());
        }
        return false;
    }
    return true;
}

void RemoteDesktopKeyboard::closeSession(const QString& session) {
    if (!session.isEmpty()) {
        call(session, kSessionInterface, QStringLiteral("Close"), {}, nullptr);
    }
}

void RemoteDesktopKeyboard::forgetToken() {
    QString error;
    if (!tokenFile_.clear(&error)) {
        std::fprintf(stderr, "stashbin: %s\n", qPrintable(error));
    }
}

RemoteDesktopKeyboard::Result RemoteDesktopKeyboard::type(PasteKey key) {
    using Outcome = Result::Outcome;
    QString why;
    if (interrupted_) {
        return {Outcome::Failed, QStringLiteral("Stashbin is quitting")};
    }
    if (!available(&why)) {
        return {Outcome::Failed, why};
    }
    const QString stored = tokenFile_.load();

    const std::optional<Response> created =
        request(QStringLiteral("CreateSession"), {},
                {{QStringLiteral("session_handle_token"), nextToken()}}, kCallTimeout, &why);
    if (!created) {
        return {Outcome::Failed, why};
    }
    const QString session =
        portal::handlePath(created->results.value(QStringLiteral("session_handle")));
    if (created->code != 0 || session.isEmpty()) {
        return {Outcome::Failed,
                QStringLiteral("the desktop portal created no remote desktop session")};
    }

    // From here on the session is closed on every way out.
    struct SessionGuard {
        RemoteDesktopKeyboard& keyboard;
        const QString& session;
        ~SessionGuard() { keyboard.closeSession(session); }
    } guard{*this, session};

    QVariantMap selection{{QStringLiteral("types"), kKeyboard},
                          {QStringLiteral("persist_mode"), kPersistUntilRevoked}};
    if (!stored.isEmpty()) {
        selection.insert(QStringLiteral("restore_token"), stored);
    }
    bool errorReply = false;
    const std::optional<Response> selected =
        request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(session))},
                selection, kCallTimeout, &why, &errorReply);
    if (!selected || selected->code != 0) {
        if (!stored.isEmpty() && (errorReply || selected)) {
            // A token the portal will not take: the next paste asks afresh.
            forgetToken();
            return {Outcome::Refused,
                    QStringLiteral("the desktop portal turned down the remembered permission to "
                                   "type; the next Shift+Return asks again")};
        }
        if (selected) {
            return {Outcome::Refused,
                    QStringLiteral("the desktop portal turned down the keyboard")};
        }
        return {Outcome::Failed, why};
    }

    const std::optional<Response> started =
        request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session)), QString()},
                {}, approvalPatience_, &why);
    if (!started) {
        return {Outcome::Failed, why};
    }
    const uint devices = started->results.value(QStringLiteral("devices")).toUInt();
    if (started->code != 0 || (devices & kKeyboard) == 0) {
        forgetToken();
        QString reason;
        if (started->code == 1) {
            reason = QStringLiteral(
                "typing was not allowed in the desktop's dialog; the next Shift+Return asks again");
        } else if (started->code != 0) {
            reason = stored.isEmpty() ? QStringLiteral(
                                            "the desktop ended the request to type; the next "
                                            "Shift+Return asks again")
                                      : QStringLiteral(
                                            "the desktop did not restore the permission to type; "
                                            "the next Shift+Return asks again");
        } else {
            reason = QStringLiteral(
                "the desktop shared no keyboard to type with; the next Shift+Return asks again");
        }
        return {Outcome::Refused, reason};
    }

    const QString restoreToken = started->results.value(QStringLiteral("restore_token")).toString();
    if (restoreToken.isEmpty()) {
        // Approved for this once only (GNOME's dialog remembers the choice
        // only when "Remember This Selection" is ticked): the next paste asks
        // again.
        forgetToken();
        std::fprintf(stderr,
                     "stashbin: typing was allowed this once; to paste without being asked each "
                     "time, tick \"Remember This Selection\" in the desktop's dialog\n");
    } else if (QString error; !tokenFile_.store(restoreToken, &error)) {
        std::fprintf(stderr, "stashbin: the permission to type is not remembered: %s\n",
                     qPrintable(error));
    }

    // The keys: pressed in order, released in reverse; whatever went down
    // comes up again even when a later key fails.
    const std::vector<int> keysyms = keysymsOf(key);
    std::vector<int> down;
    bool typed = true;
    for (const int keysym : keysyms) {
        if (!call(kDesktopPath, kInterface, QStringLiteral("NotifyKeyboardKeysym"),
                  {QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), keysym, kPressed},
                  &why)) {
            typed = false;
            break;
        }
        down.push_back(keysym);
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        QString releaseWhy;
        if (!call(kDesktopPath, kInterface, QStringLiteral("NotifyKeyboardKeysym"),
                  {QVariant::fromValue(QDBusObjectPath(session)), QVariantMap(), *it, kReleased},
                  &releaseWhy) &&
            typed) {
            typed = false;
            why = releaseWhy;
        }
    }
    if (!typed) {
        return {Outcome::Failed, why};
    }
    return {Outcome::Typed, {}};
}

}  // namespace stashbin

#include "RemoteDesktopKeyboard.moc"
