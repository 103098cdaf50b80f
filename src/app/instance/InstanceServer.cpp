#include "InstanceServer.h"

#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <sys/socket.h>
#include <unistd.h>

namespace stashbin {

namespace {

// Enough for a few clients started at once; more are turned away.
constexpr int kMaxOpenConnections = 8;
// A client that has not sent its line by then is dropped.
constexpr int kRequestTimeoutMs = 5000;
// Set on a connection once it has been answered.
constexpr char kAnsweredProperty[] = "stashbinAnswered";

bool fromThisUser(const QLocalSocket& socket) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                        &credentials, &length) == 0 &&
           credentials.uid == ::getuid();
}

}  // namespace

InstanceServer::InstanceServer() {
    server_.setMaxPendingConnections(kMaxOpenConnections);
    // Qt binds the socket in a private directory beside its path, gives it
    // the owner's permissions only and then moves it into place, so it is
    // never reachable by anyone else, even for a moment, and a failure to
    // restrict it fails listen().
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const QString& socketPath, QString* error) {
    QLocalServer::removeServer(socketPath);
    if (!server_.listen(socketPath)) {
        *error = QStringLiteral("cannot listen on %1: %2").arg(socketPath, server_.errorString());
        return false;
    }
    return true;
}

void InstanceServer::acceptConnections() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        // The sockets are children of the server; those counted here include
        // the one just taken.
        const auto open = server_.findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size();
        if (open > kMaxOpenConnections || !fromThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] {
            if (!socket->property(kAnsweredProperty).toBool()) {
                socket->abort();
                socket->deleteLater();
            }
        });
        socket->write(kInstanceGreeting);
        socket->flush();
    }
}

void InstanceServer::readRequest(QLocalSocket* socket) {
    if (socket->property(kAnsweredProperty).toBool()) {
        socket->readAll();  // one request per connection
        return;
    }
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= static_cast<qint64>(kMaxInstanceLine)) {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    const QByteArray line = socket->readLine(static_cast<qint64>(kMaxInstanceLine) + 1);
    const std::optional<InstanceRequest> request =
        line.endsWith('\n') ? decodeInstanceRequest(std::string_view(
                                  line.constData(), static_cast<std::size_t>(line.size() - 1)))
                            : std::nullopt;
    if (!request) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setProperty(kAnsweredProperty, true);
    emit requested(*request);
    socket->write(kInstanceAnswer);
    socket->flush();
    if (*request != InstanceRequest::Quit) {
        socket->disconnectFromServer();
    }
}

}  // namespace stashbin
