/*
 * Exercises both ends of the instance socket: InstanceServer runs in the test's own thread, while
 * InstanceClient or a raw socket talks to it. The server makes progress only while this thread
 * processes Qt events, so a blocking client call runs on another thread as the event loop is
 * pumped here. The requested signal is counted with a spy to show which input got through. The
 * last test turns this round and faces the client with a forked process that listens and never
 * replies.
 */
#include "InstanceClient.h"
#include "InstanceServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <chrono>
#include <future>

namespace stashbin {
namespace {

using namespace std::chrono_literals;
using Outcome = InstanceClient::Outcome;

// A client on its own thread, so that the server can serve it meanwhile.
InstanceClient::Result sendWhileServing(const QString& socket, InstanceRequest request,
                                        std::chrono::milliseconds patience = 5000ms) {
    auto result = std::async(std::launch::async, [&] {
        return InstanceClient::send(QFile::encodeName(socket).toStdString(),
                                    static_cast<pid_t>(QCoreApplication::applicationPid()), request,
                                    patience, 1000ms);
    });
    // Waiting and event processing alternate in steps of about 5 ms; waiting on the future alone
    // would leave the client unserved until its patience ran out.
    while (result.wait_for(5ms) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return result.get();
}

class InstanceServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        socket_ = dir_.path() + "/i.socket";
        server_ = std::make_unique<InstanceServer>();
        QString error;
        ASSERT_TRUE(server_->listen(socket_, &error)) << error.toStdString();
    }

    // Connects with Qt, writes `bytes`, and returns what the server sent back
    // until it hung up (or 8 s passed).
    QByteArray exchange(const QByteArray& bytes) {
        QLocalSocket client;
        client.connectToServer(socket_);
        EXPECT_TRUE(client.waitForConnected(2000));
        client.write(bytes);
        client.flush();
        QByteArray received;
        // Client and server share this thread, so each round serves the server first and then
        // waits up to 10 ms for data; 800 such rounds give the 8 s.
        for (int i = 0; i < 800 && client.state() == QLocalSocket::ConnectedState; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            client.waitForReadyRead(10);
            received += client.readAll();
        }
        // Bytes that arrived together with the hang-up may still be in the socket's buffer.
        return received + client.readAll();
    }

    // Members are destroyed in reverse order, so the server goes before the directory holding its
    // socket.
    QTemporaryDir dir_;
    QString socket_;
    std::unique_ptr<InstanceServer> server_;
};

TEST_F(InstanceServerTest, EachRequestIsAnnouncedThenAnswered) {
    QSignalSpy spy(server_.get(), &InstanceServer::requested);
    for (auto request : {InstanceRequest::Show, InstanceRequest::Toggle, InstanceRequest::Pause,
                         InstanceRequest::Resume}) {
        // Clearing the spy makes the count below belong to this request alone.
        spy.clear();
        const auto result = sendWhileServing(socket_, request);
        EXPECT_EQ(result.outcome, Outcome::Done) << result.detail;
        ASSERT_EQ(spy.size(), 1);
        EXPECT_EQ(spy.at(0).at(0).value<InstanceRequest>(), request);
    }
    // Nobody but its owner may connect.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFile::permissions(socket_) & others, QFile::Permissions());
    EXPECT_TRUE(QFile::permissions(socket_).testFlags(QFile::ReadOwner | QFile::WriteOwner));
}

TEST_F(InstanceServerTest, QuitIsDoneOnlyWhenTheServerIsGone) {
    QSignalSpy spy(server_.get(), &InstanceServer::requested);
    // The instance takes a while to stop, then its server goes.
    QObject::connect(server_.get(), &InstanceServer::requested, server_.get(), [this] {
        // The server is emitting the signal at this point, so destroying it directly would pull it
        // away under its own call. The queued call runs from the event loop after the handler has
        // returned.
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                QThread::msleep(300);
                server_.reset();
            },
            Qt::QueuedConnection);
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = sendWhileServing(socket_, InstanceRequest::Quit);
    EXPECT_EQ(result.outcome, Outcome::Done) << result.detail;
    EXPECT_EQ(spy.size(), 1);
    EXPECT_EQ(server_, nullptr);
    // An answer sent on receipt would arrive well before 300 ms; the delay shows that Done waited
    // for the server to go.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST_F(InstanceServerTest, AnythingButARequestIsDroppedUnanswered) {
    QSignalSpy spy(server_.get(), &InstanceServer::requested);
    // Several entries are near misses of valid lines: wrong case, a carriage return, a leading
    // space, two words, no newline. The explicit length 6 keeps the zero byte and what follows it,
    // where a plain literal would end at the zero.
    const QByteArray garbage[] = {
        "launch\n",
        "SHOW\n",
        "show\r\n",
        " toggle\n",
        "pause resume\n",
        "Resume\n",
        "show",
        QByteArray("sh\0ow\n", 6),
        QByteArray(static_cast<qsizetype>(kMaxInstanceLine) * 2, 's'),
        QByteArray(100000, '\n'),
    };
    for (const QByteArray& bytes : garbage) {
        const QByteArray answer = exchange(bytes);
        EXPECT_FALSE(answer.contains("ok")) << bytes.left(20).toStdString();
    }
    EXPECT_EQ(spy.size(), 0);
    // And it still serves.
    EXPECT_EQ(sendWhileServing(socket_, InstanceRequest::Show).outcome, Outcome::Done);
    EXPECT_EQ(spy.size(), 1);
}

TEST_F(InstanceServerTest, ReplacesASocketFileLeftBehind) {
    server_.reset();
    // A killed instance leaves its socket file; nobody listens on it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socket_);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // bind() fails when the path exists, so a file still there is removed first. bind() then
    // creates a new one, which close() leaves in place.
    QFile::remove(socket_);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(socket_));

    InstanceServer server;
    QString error;
    ASSERT_TRUE(server.listen(socket_, &error)) << error.toStdString();
    EXPECT_EQ(sendWhileServing(socket_, InstanceRequest::Toggle).outcome, Outcome::Done);
}

TEST(InstanceClientTest, GivesUpOnAStoppedOrSilentInstanceAndSeesAGoneOne) {
    QTemporaryDir dir;
    const std::string socket = QFile::encodeName(dir.path() + "/i.socket").toStdString();

    // An instance that listens but never greets (still starting, or its
    // event loop stuck), and stops itself once it listens. The client is
    // given no holder: it must learn from the socket who listens, as the
    // command does.
    const pid_t listener = ::fork();
    ASSERT_GE(listener, 0);
    if (listener == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket.data(), socket.size());
        // The socket listens before the process stops itself, so a stopped state seen by the
        // parent means that listening has begun.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(fd, 4) != 0) {
            ::_exit(1);
        }
        ::raise(SIGSTOP);
        for (;;) {
            ::pause();
        }
    }
    for (int i = 0; i < 500 && !InstanceClient::isStopped(listener); ++i) {
        QThread::msleep(10);
    }
    ASSERT_TRUE(InstanceClient::isStopped(listener));
    // The kernel takes connections into the backlog even for a stopped process, so the socket
    // still counts as listening.
    EXPECT_TRUE(InstanceClient::isListening(socket));
    auto started = std::chrono::steady_clock::now();
    // The patience is 20 s and the check below allows 5 s, so waiting it out would fail the test.
    const auto stopped = InstanceClient::send(socket, 0, InstanceRequest::Toggle, 20000ms, 1000ms);
    EXPECT_EQ(stopped.outcome, Outcome::Stopped);
    EXPECT_EQ(stopped.instance, listener);
    EXPECT_NE(InstanceClient::explain(stopped).find("kill -CONT " + std::to_string(listener)),
              std::string::npos)
        << InstanceClient::explain(stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5000ms);  // not the patience

    // The same instance running: the client waits out its patience.
    ::kill(listener, SIGCONT);
    started = std::chrono::steady_clock::now();
    // The lower bound of 250 ms checked below leaves 50 ms of slack under the patience of 300 ms.
    const auto silent = InstanceClient::send(socket, 0, InstanceRequest::Toggle, 300ms, 1000ms);
    EXPECT_EQ(silent.outcome, Outcome::NoAnswer);
    EXPECT_FALSE(silent.detail.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);  // it waited

    // The instance killed, its socket file left behind: a refusal, and with
    // the lock's holder gone too there is no instance.
    ::kill(listener, SIGKILL);
    ::waitpid(listener, nullptr, 0);
    // The child has been reaped, so its pid no longer exists as a zombie that could pass for a
    // living holder.
    EXPECT_FALSE(InstanceClient::isListening(socket));
    EXPECT_EQ(
        InstanceClient::send(socket, listener, InstanceRequest::Show, 20000ms, 1000ms).outcome,
        Outcome::NoInstance);
    EXPECT_EQ(InstanceClient::send(socket, 0, InstanceRequest::Show, 20000ms, 1000ms).outcome,
              Outcome::NoInstance);
}

}  // namespace
}  // namespace stashbin
