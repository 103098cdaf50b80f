#include "SwayBinding.h"

#include "UniqueFd.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <wordexp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>

namespace stashbin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t kRunCommand = 0;
constexpr std::uint32_t kGetConfig = 9;
constexpr std::uint32_t kMaxReply = 16 * 1024 * 1024;
constexpr qint64 kMaxIncludedFile = 1024 * 1024;
constexpr int kMaxIncludeDepth = 8;
constexpr int kKeycodeOfV = 55;  // the evdev code of V (47) plus 8, as bindcode takes it

// Waits until `fd` is ready for `events`, at most until `deadline`.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

bool sendAll(int fd, const QByteArray& bytes, Clock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        } else if (!waitFor(fd, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

bool receiveAll(int fd, char* into, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, into + got, size - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return false;
        } else if (!waitFor(fd, POLLIN, deadline)) {
            return false;
        }
    }
    return true;
}

// One request and its reply's payload; nothing on a broken or late exchange
// (`error` says which).
std::optional<QByteArray> exchange(int fd, std::uint32_t type, const QByteArray& payload,
                                   Clock::time_point deadline, QString* error) {
    QByteArray message(kMagic, sizeof(kMagic));
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char*>(&length), sizeof(length));
    message.append(reinterpret_cast<const char*>(&type), sizeof(type));
    message.append(payload);
    if (!sendAll(fd, message, deadline)) {
        *error = QStringLiteral("sway did not take the request");
        return std::nullopt;
    }
    char header[kHeaderSize];
    if (!receiveAll(fd, header, sizeof(header), deadline)) {
        *error = QStringLiteral("sway did not answer in time");
        return std::nullopt;
    }
    std::uint32_t replyLength = 0;
    std::uint32_t replyType = 0;
    std::memcpy(&replyLength, header + sizeof(kMagic), sizeof(replyLength));
    std::memcpy(&replyType, header + sizeof(kMagic) + sizeof(replyLength), sizeof(replyType));
    if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0 || replyType != type ||
        replyLength > kMaxReply) {
        *error = QStringLiteral("sway's socket answered something else");
        return std::nullopt;
    }
    QByteArray reply(static_cast<qsizetype>(replyLength), Qt::Uninitialized);
    if (!receiveAll(fd, reply.data(), replyLength, deadline)) {
        *error = QStringLiteral("sway did not answer in time");
        return std::nullopt;
    }
    return reply;
}

UniqueFd connectTo(const QString& socketPath, QString* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof(address.sun_path)) {
        *error = QStringLiteral("no usable socket path in SWAYSOCK");
        return UniqueFd();
    }
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // Non-blocking: a sway whose queue is full makes connect fail at once.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address),
                             sizeof(address)) != 0) {
        *error = QStringLiteral("cannot connect to %1: %2")
                     .arg(socketPath, QString::fromLocal8Bit(std::strerror(errno)));
        return UniqueFd();
    }
    return socket;
}

// The files sway may have loaded as its config, most likely first: the one
// its command line names (its process id is in the socket's name), then its
// default places.
QStringList configCandidates(const QString& socketPath) {
    QStringList candidates;
    static const QRegularExpression pidInName(QStringLiteral("^sway-ipc\\.\\d+\\.(\\d+)\\.sock$"));
    const QRegularExpressionMatch match = pidInName.match(QFileInfo(socketPath).fileName());
    if (match.hasMatch()) {
        const QString proc = QStringLiteral("/proc/%1/").arg(match.captured(1));
        QFile cmdline(proc + QStringLiteral("cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> args = cmdline.read(64 * 1024).split('\0');
            const QString cwd = QFileInfo(proc + QStringLiteral("cwd")).symLinkTarget();
            for (qsizetype i = 0; i < args.size(); ++i) {
                QString path;
                if ((args[i] == "-c" || args[i] == "--config") && i + 1 < args.size()) {
                    path = QFile::decodeName(args[i + 1]);
                } else if (args[i].startsWith("--config=")) {
                    path = QFile::decodeName(args[i].mid(9));
                }
                if (!path.isEmpty()) {
                    candidates.append(cwd.isEmpty() ? path : QDir(cwd).absoluteFilePath(path));
                }
            }
        }
    }
    const QString home = QDir::homePath();
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty()) {
        configHome = home + QStringLiteral("/.config");
    }
    candidates << home + QStringLiteral("/.sway/config")
               << configHome + QStringLiteral("/sway/config")
               << home + QStringLiteral("/.i3/config") << configHome + QStringLiteral("/i3/config")
               << QStringLiteral("/etc/sway/config") << QStringLiteral("/etc/i3/config");
    return candidates;
}

// The directory of the file whose contents are `config`, or empty.
QString configDirectory(const QString& config, const QString& socketPath) {
    for (const QString& candidate : configCandidates(socketPath)) {
        QFile file(candidate);
        if (file.open(QIODevice::ReadOnly) &&
            QString::fromUtf8(file.read(kMaxIncludedFile)).trimmed() == config.trimmed()) {
            return QFileInfo(candidate).absolutePath();
        }
    }
    return {};
}

// Replaces sway's $variables, the longest name first where several match.
QString substitute(const QString& line, const std::map<QString, QString>& variables) {
    QString out;
    for (qsizetype i = 0; i < line.size();) {
        if (line[i] == QLatin1Char('$')) {
            const QString* best = nullptr;
            qsizetype bestLength = 0;
            for (const auto& [name, value] : variables) {
                if (name.size() > bestLength && QStringView(line).mid(i).startsWith(name)) {
                    best = &value;
                    bestLength = name.size();
                }
            }
            if (best) {
                out += *best;
                i += bestLength;
                continue;
            }
        }
        out += line[i];
        ++i;
    }
    return out;
}

QStringList words(const QString& line) {
    QStringList out = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    for (QString& word : out) {
        if (word.size() >= 2 &&
            (word.front() == QLatin1Char('"') || word.front() == QLatin1Char('\'')) &&
            word.back() == word.front()) {
            word = word.mid(1, word.size() - 2);
        }
    }
    return out;
}

// Whether a bindsym (or, with `code`, bindcode) key combination is
// Super+Shift+V and nothing more.
bool isSuperShiftV(const QString& combination, bool code) {
    const QStringList parts = combination.toLower().split(QLatin1Char('+'));
    bool super = false;
    bool shift = false;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString& part = parts[i];
        if (part == QLatin1String("mod4") || part == QLatin1String("super")) {
            super = true;
        } else if (part == QLatin1String("shift")) {
            shift = true;
        } else if (!part.startsWith(QLatin1String("group"))) {
            return false;  // another modifier: another combination
        }
    }
    const QString key = parts.last();
    return super && shift &&
           (code ? key == QString::number(kKeycodeOfV) : key == QLatin1String("v"));
}

struct Reader {
    const SwayBinding::IncludeReader& readInclude;
    std::map<QString, QString> variables;

    std::optional<QString> scan(const QString& config, const QString& directory, int depth) {
        QStringList blocks;  // the prefixes of the open { } blocks
        QString pending;
        for (const QString& raw : config.split(QLatin1Char('\n'))) {
            QString line = raw.trimmed();
            if (line.endsWith(QLatin1Char('\\'))) {
                pending += line.chopped(1).trimmed() + QLatin1Char(' ');
                continue;
            }
            line = (pending + line).trimmed();
            pending.clear();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
                continue;
            }
            if (line == QLatin1String("}")) {
                if (!blocks.isEmpty()) {
                    blocks.removeLast();
                }
                continue;
            }
            if (line.endsWith(QLatin1Char('{'))) {
                blocks.append(line.chopped(1).trimmed());
                continue;
            }
            const QString full = (blocks + QStringList{line}).join(QLatin1Char(' '));
            const QStringList given = words(full);
            if (given.isEmpty()) {
                continue;
            }
            if (given[0] == QLatin1String("set") && given.size() >= 3 &&
                given[1].startsWith(QLatin1Char('$'))) {
                variables[given[1]] = substitute(given.mid(2).join(QLatin1Char(' ')), variables);
                continue;
            }
            const QStringList expanded = words(substitute(full, variables));
            if (expanded[0] == QLatin1String("include") && expanded.size() >= 2 &&
                depth < kMaxIncludeDepth) {
                const QString pattern = expanded.mid(1).join(QLatin1Char(' '));
                for (const SwayBinding::Included& file : readInclude(pattern, directory)) {
                    if (auto held = scan(file.text, file.directory, depth + 1)) {
                        return held;
                    }
                }
                continue;
            }
            const bool code = expanded[0] == QLatin1String("bindcode");
            if (expanded[0] != QLatin1String("bindsym") && !code) {
                continue;  // other commands, and bindings of other modes ("mode ... bindsym")
            }
            qsizetype i = 1;
            while (i < expanded.size() && expanded[i].startsWith(QLatin1String("--"))) {
                ++i;
            }
            if (i < expanded.size() && isSuperShiftV(expanded[i], code)) {
                return full;
            }
        }
        return std::nullopt;
    }
};

}  // namespace

std::optional<QString> SwayBinding::configBinding(const QString& config, const QString& directory,
                                                  const IncludeReader& readInclude) {
    Reader reader{readInclude, {}};
    return reader.scan(config, directory, 0);
}

std::vector<SwayBinding::Included> SwayBinding::readIncludedFiles(const QString& pattern,
                                                                  const QString& directory) {
    std::vector<Included> files;
    // sway expands a relative pattern in the including file's directory; a
    // thread cannot change the process's: the directory goes in front, quoted.
    QString expanded = pattern;
    if (!pattern.startsWith(QLatin1Char('/')) && !pattern.startsWith(QLatin1Char('~')) &&
        !pattern.startsWith(QLatin1Char('$'))) {
        if (directory.isEmpty()) {
            return files;  // relative to a config file that was not found
        }
        QString quoted = directory;
        quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
        expanded = QStringLiteral("'%1'/%2").arg(quoted, pattern);
    }
    wordexp_t expansion{};
    if (::wordexp(QFile::encodeName(expanded).constData(), &expansion, WRDE_NOCMD) != 0) {
        return files;
    }
    for (std::size_t i = 0; i < expansion.we_wordc; ++i) {
        const QString path = QFile::decodeName(expansion.we_wordv[i]);
        if (QFileInfo(path).isRelative()) {
            continue;
        }
        QFile file(path);
        if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
            files.push_back(
                {QString::fromUtf8(file.read(kMaxIncludedFile)), QFileInfo(path).absolutePath()});
        }
    }
    ::wordfree(&expansion);
    return files;
}

SwayBinding::Outcome SwayBinding::bind(const QString& socketPath, const QString& command,
                                       std::chrono::milliseconds deadline) {
    Outcome outcome;
    const Clock::time_point until = Clock::now() + deadline;
    UniqueFd socket = connectTo(socketPath, &outcome.reason);
    if (!socket) {
        return outcome;
    }
    const std::optional<QByteArray> configReply =
        exchange(socket.get(), kGetConfig, {}, until, &outcome.reason);
    if (!configReply) {
        return outcome;
    }
    const QJsonValue config =
        QJsonDocument::fromJson(*configReply).object().value(QLatin1String("config"));
    if (!config.isString()) {
        outcome.reason = QStringLiteral("sway gave no config");
        return outcome;
    }
    const QString text = config.toString();
    if (auto held = configBinding(text, configDirectory(text, socketPath), &readIncludedFiles)) {
        outcome.kind = Outcome::Kind::HeldByConfig;
        outcome.configLine = *held;
        return outcome;
    }
    const QByteArray bindsym = QStringLiteral("bindsym Mod4+Shift+v exec %1").arg(command).toUtf8();
    const std::optional<QByteArray> runReply =
        exchange(socket.get(), kRunCommand, bindsym, until, &outcome.reason);
    if (!runReply) {
        return outcome;
    }
    const QJsonObject result = QJsonDocument::fromJson(*runReply).array().at(0).toObject();
    if (!result.value(QLatin1String("success")).toBool()) {
        const QString error = result.value(QLatin1String("error")).toString();
        outcome.reason = QStringLiteral("sway refused the binding: %1")
                             .arg(error.isEmpty() ? QString::fromUtf8(*runReply) : error);
        return outcome;
    }
    outcome.kind = Outcome::Kind::Bound;
    return outcome;
}

}  // namespace stashbin
