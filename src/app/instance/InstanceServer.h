#pragma once

#include "InstanceRequest.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

namespace stashbin {

// The running instance's end of its request socket.
//
// Each connection is greeted with kInstanceGreeting; a client sends its
// request only after the greeting, so a request is never left queued for an
// instance that could not answer in time (stopped, or not yet running its
// event loop). A connection then carries one request line; a valid one is
// announced through `requested` and answered with kInstanceAnswer right
// after the signal's slots have returned. After a Quit the connection is kept
// open until this object is destroyed, so the client sees its end only when
// the instance has finished stopping.
//
// Anything else is dropped without an answer and never reaches `requested`:
// an unknown or over-long line, a client of another user, a client that sends
// nothing within a few seconds, connections beyond a small number open at
// once.
//
// Main thread only. Needs a running event loop to serve.
class InstanceServer final : public QObject {
    Q_OBJECT

public:
    InstanceServer();
    ~InstanceServer() override;

    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Listens on the socket file `socketPath` (for its owner only, from the
    // moment it appears: mode 0700), replacing a file
    // left there by an instance that ended without removing it: the caller
    // holds the instance lock, so no other process serves that path. Returns
    // false with `error` set to one sentence when it cannot listen.
    bool listen(const QString& socketPath, QString* error);

signals:
    void requested(stashbin::InstanceRequest request);

private:
    void acceptConnections();
    void readRequest(QLocalSocket* socket);

    QLocalServer server_;
};

}  // namespace stashbin
