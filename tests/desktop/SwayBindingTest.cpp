#include "SwayBinding.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>

namespace stashbin {
namespace {

using namespace std::chrono_literals;

// Included files from a map of pattern → text, each read from `directory`.
SwayBinding::IncludeReader mapReader(std::map<QString, QString> files) {
    return [files](const QString& pattern, const QString& directory) {
        std::vector<SwayBinding::Included> found;
        const auto it = files.find(directory + QLatin1Char('|') + pattern);
        if (it != files.end()) {
            found.push_back({it->second, directory});
        }
        return found;
    };
}

// Which config lines hold Super+Shift+V in the default mode, as sway reads
// them: variables, flags, blocks, modes, modifier order and case, bindcode.
TEST(SwayBinding, FindsTheConfigBindingThatHoldsTheKeys) {
    struct Case {
        const char* config;
        const char* held;  // the line reported, or null
    };
    const Case cases[] = {
        {"bindsym Mod4+Shift+v exec foo", "bindsym Mod4+Shift+v exec foo"},
        {"set $mod Mod4\nbindsym $mod+Shift+v exec foo", "bindsym $mod+Shift+v exec foo"},
        {"set $mod Mod4\nset $mod2 Mod1\nbindsym $mod2+Shift+v exec foo", nullptr},
        {"set $m Mod1\nset $mod Mod4\nbindsym $mod+Shift+v exec foo",
         "bindsym $mod+Shift+v exec foo"},
        {"bindsym shift+SUPER+V exec foo", "bindsym shift+SUPER+V exec foo"},
        {"bindsym --to-code --release Mod4+Shift+v exec foo",
         "bindsym --to-code --release Mod4+Shift+v exec foo"},
        {"bindsym --input-device=1:1:kbd Group2+Mod4+Shift+v exec foo",
         "bindsym --input-device=1:1:kbd Group2+Mod4+Shift+v exec foo"},
        {"bindcode Mod4+Shift+55 exec foo", "bindcode Mod4+Shift+55 exec foo"},
        {"bindsym Mod4+Shift+55 exec foo", nullptr},
        {"set $mod Mod4\nbindsym {\n    $mod+v splitv\n    $mod+Shift+v exec foo\n}",
         "bindsym $mod+Shift+v exec foo"},
        {"mode \"resize\" {\n    bindsym Mod4+Shift+v mode default\n}", nullptr},
        {"mode \"resize\" {\n    bindsym Escape mode default\n}\nbindsym Mod4+Shift+v exec foo",
         "bindsym Mod4+Shift+v exec foo"},
        {"bindsym Mod4+Shift+v \\\n    exec foo", "bindsym Mod4+Shift+v exec foo"},
        {"# bindsym Mod4+Shift+v exec foo", nullptr},
        {"bindsym Mod4+v exec foo\nbindsym Mod4+Ctrl+Shift+v exec foo\nbindsym Mod1+Shift+v x",
         nullptr},
        {"unbindsym Mod4+Shift+v", nullptr},
        {"bindsym Mod4+Shift+v", "bindsym Mod4+Shift+v"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto held =
            SwayBinding::configBinding(QString::fromUtf8(c.config), QString(), mapReader({}));
        if (c.held) {
            ASSERT_TRUE(held.has_value()) << c.config;
            EXPECT_EQ(held->toStdString(), c.held) << c.config;
        } else {
            EXPECT_FALSE(held.has_value()) << c.config << " → " << held->toStdString();
        }
    }
}

// Included files count, with the variables of the file that includes them,
// relative to the directory of the file that names them.
TEST(SwayBinding, FollowsIncludes) {
    const auto reader = mapReader({
        {QStringLiteral("/etc/sway|/etc/sway/config.d/*"),
         QStringLiteral("bindsym $mod+Shift+v exec foo")},
        {QStringLiteral("/home/u/.config/sway|keys"), QStringLiteral("include more")},
        {QStringLiteral("/home/u/.config/sway|more"),
         QStringLiteral("bindsym $mod+Shift+v exec x")},
    });
    EXPECT_TRUE(
        SwayBinding::configBinding(QStringLiteral("set $mod Mod4\ninclude /etc/sway/config.d/*"),
                                   QStringLiteral("/etc/sway"), reader)
            .has_value());
    EXPECT_TRUE(SwayBinding::configBinding(QStringLiteral("set $mod Mod4\ninclude keys"),
                                           QStringLiteral("/home/u/.config/sway"), reader)
                    .has_value());
    // $mod is Mod1 there: another combination.
    EXPECT_FALSE(SwayBinding::configBinding(QStringLiteral("set $mod Mod1\ninclude keys"),
                                            QStringLiteral("/home/u/.config/sway"), reader)
                     .has_value());
    // A file that includes itself ends.
    const auto loop = mapReader({{QStringLiteral("/d|self"), QStringLiteral("include self")}});
    EXPECT_FALSE(
        SwayBinding::configBinding(QStringLiteral("include self"), QStringLiteral("/d"), loop)
            .has_value());
}

TEST(SwayBinding, ReadsIncludedFilesAsSwayExpandsThem) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir(dir.path()).mkdir(QStringLiteral("config.d"));
    for (const char* name : {"config.d/10-a", "config.d/20-b", "c d"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    auto texts = [](const std::vector<SwayBinding::Included>& files) {
        QStringList out;
        for (const auto& file : files) {
            out << file.text;
        }
        return out.join(QLatin1Char(','));
    };
    EXPECT_EQ(texts(SwayBinding::readIncludedFiles(QStringLiteral("config.d/*"), dir.path())),
              QStringLiteral("config.d/10-a,config.d/20-b"));
    EXPECT_EQ(texts(SwayBinding::readIncludedFiles(dir.filePath(QStringLiteral("config.d/2*")),
                                                   QString())),
              QStringLiteral("config.d/20-b"));
    EXPECT_EQ(texts(SwayBinding::readIncludedFiles(QStringLiteral("'c d'"), dir.path())),
              QStringLiteral("c d"));
    // Relative with no known directory; missing; a command substitution.
    EXPECT_TRUE(SwayBinding::readIncludedFiles(QStringLiteral("config.d/*"), QString()).empty());
    EXPECT_TRUE(SwayBinding::readIncludedFiles(QStringLiteral("nothing"), dir.path()).empty());
    EXPECT_TRUE(SwayBinding::readIncludedFiles(QStringLiteral("$(touch x)"), dir.path()).empty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));
}

// A fake sway on a socket of its own: answers each request as told, and
// records what it was asked.
class FakeSway {
public:
    enum class Behaviour { Answer, Freeze, Garbage };

    FakeSway(const QString& path, Behaviour behaviour, QByteArray config, QByteArray runReply)
        : behaviour_(behaviour), config_(std::move(config)), runReply_(std::move(runReply)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), static_cast<std::size_t>(bytes.size()));
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
                  0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        EXPECT_EQ(::pipe2(stop_, O_CLOEXEC), 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeSway() {
        finish();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    // Stops serving; the requests received, as "type:payload".
    QStringList finish() {
        if (thread_.joinable()) {
            EXPECT_EQ(::write(stop_[1], "x", 1), 1);
            thread_.join();
        }
        return requests_;
    }

private:
    bool readExactly(int fd, char* into, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            pollfd entries[] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            ::poll(entries, 2, -1);
            if (entries[1].revents) {
                return false;
            }
            const ssize_t n = ::read(fd, into + got, size - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    void reply(int fd, std::uint32_t type, const QByteArray& payload) {
        QByteArray message(behaviour_ == Behaviour::Garbage ? "i4-ipc" : "i3-ipc", 6);
        const auto length = static_cast<std::uint32_t>(payload.size());
        message.append(reinterpret_cast<const char*>(&length), 4);
        message.append(reinterpret_cast<const char*>(&type), 4);
        message.append(payload);
        ASSERT_EQ(::write(fd, message.constData(), static_cast<std::size_t>(message.size())),
                  message.size());
    }

    void serve() {
        pollfd entries[] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        ::poll(entries, 2, -1);
        if (entries[1].revents) {
            return;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        char header[14];
        while (readExactly(client, header, sizeof(header))) {
            std::uint32_t length = 0;
            std::uint32_t type = 0;
            std::memcpy(&length, header + 6, 4);
            std::memcpy(&type, header + 10, 4);
            QByteArray payload(static_cast<qsizetype>(length), '\0');
            if (!readExactly(client, payload.data(), length)) {
                break;
            }
            requests_ << QStringLiteral("%1:%2").arg(type).arg(QString::fromUtf8(payload));
            if (behaviour_ == Behaviour::Freeze) {
                continue;
            }
            reply(client, type, type == 9 ? config_ : runReply_);
        }
        ::close(client);
    }

    Behaviour behaviour_;
    QByteArray config_;
    QByteArray runReply_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    QStringList requests_;
    std::thread thread_;
};

// The exchange with sway: the config read first, the binding made only where
// it holds no binding, a refusal, a sway that says something else or nothing
// at all (within the deadline, with a wide margin).
TEST(SwayBinding, BindsThroughSwaysSocket) {
    const QByteArray free = R"({"config": "set $mod Mod4\nbindsym $mod+v splitv\n"})";
    const QByteArray held = R"({"config": "set $mod Mod4\nbindsym $mod+Shift+v exec foo\n"})";
    const QByteArray ok = R"([{"success": true}])";
    const QByteArray refused = R"([{"success": false, "parse_error": true, "error": "nope"}])";
    using Kind = SwayBinding::Outcome::Kind;
    using B = FakeSway::Behaviour;
    struct Case {
        const char* what;
        B behaviour;
        QByteArray config;
        QByteArray runReply;
        Kind kind;
        const char* detail;  // in the config line or the reason
        int requests;
    };
    const Case cases[] = {
        {"free keys", B::Answer, free, ok, Kind::Bound, "", 2},
        {"held by the config", B::Answer, held, ok, Kind::HeldByConfig,
         "bindsym $mod+Shift+v exec foo", 1},
        {"refused", B::Answer, free, refused, Kind::Failed, "sway refused the binding: nope", 2},
        {"no config", B::Answer, "{}", ok, Kind::Failed, "sway gave no config", 1},
        {"another protocol", B::Garbage, free, ok, Kind::Failed, "answered something else", 1},
        {"frozen", B::Freeze, free, ok, Kind::Failed, "did not answer in time", 1},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("sway-ipc.sock"));
        FakeSway sway(path, c.behaviour, c.config, c.runReply);
        const auto start = std::chrono::steady_clock::now();
        const SwayBinding::Outcome outcome =
            SwayBinding::bind(path, QStringLiteral("stashbin --toggle"), 500ms);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.what;
        EXPECT_EQ(outcome.kind, c.kind) << c.what << ": " << outcome.reason.toStdString();
        EXPECT_TRUE((outcome.configLine + outcome.reason).contains(QString::fromUtf8(c.detail)))
            << c.what << ": " << outcome.configLine.toStdString() << outcome.reason.toStdString();
        const QStringList requests = sway.finish();
        ASSERT_EQ(requests.size(), c.requests)
            << c.what << ": " << requests.join(u';').toStdString();
        EXPECT_EQ(requests[0], QStringLiteral("9:")) << c.what;
        if (c.requests == 2) {
            EXPECT_EQ(requests[1], QStringLiteral("0:bindsym Mod4+Shift+v exec stashbin --toggle"))
                << c.what;
        }
    }
}

}  // namespace
}  // namespace stashbin
