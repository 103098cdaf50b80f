#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSettings>
#include <QTemporaryFile>

#include <cstdio>
#include <utility>

namespace stashbin {
namespace {

const QString kIgnoredApps = QStringLiteral("IgnoredApps");
const QString kHistorySize = QStringLiteral("HistorySize");

// A name as a window class or app_id can be: not empty, no control
// characters.
bool isName(const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) {
            return false;
        }
    }
    return true;
}

// The list of names in `value` (one name, or a comma list), or nullopt when
// it is something else.
std::optional<QStringList> namesOf(const QVariant& value) {
    QStringList names;
    if (value.typeId() == QMetaType::QString) {
        names.append(value.toString());
    } else if (value.typeId() == QMetaType::QStringList) {
        names = value.toStringList();
    } else {
        return std::nullopt;
    }
    QStringList result;
    for (const QString& name : std::as_const(names)) {
        const QString trimmed = name.trimmed();
        if (trimmed.isEmpty()) {
            continue;  // "a, b," or an empty value: no name there
        }
        if (!isName(trimmed)) {
            return std::nullopt;
        }
        result.append(trimmed);
    }
    return result;
}

std::optional<QByteArray> contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

}  // namespace

SettingsFile::SettingsFile(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)) {}

SettingsFile::~SettingsFile() = default;

QString SettingsFile::defaultPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/stashbin/stashbin.conf");
}

Settings SettingsFile::read(const QString& path, QStringList* problems) {
    return parse(path, contentOf(path), problems);
}

Settings SettingsFile::parse(const QString& path, const std::optional<QByteArray>& content,
                             QStringList* problems) {
    Settings result;
    auto tell = [&](const QString& what) {
        const QString line = QStringLiteral("stashbin: %1: %2").arg(path, what);
        if (problems != nullptr) {
            problems->append(line);
        }
        std::fprintf(stderr, "%s\n", qPrintable(line));
    };
    if (!content) {
        if (QFileInfo::exists(path)) {
            tell(QStringLiteral("cannot be read; using the defaults"));
        }
        return result;
    }
    // QSettings keeps what it read of a path and reads it again only when
    // its size or time differ, which an edit within the same moment may
    // not change: it is given the bytes just read under a name of their own.
    QTemporaryFile copy(QDir::tempPath() + QStringLiteral("/stashbin-settings-XXXXXX.conf"));
    if (!copy.open() || copy.write(*content) != content->size() || !copy.flush()) {
        tell(QStringLiteral("cannot be read (no room for a copy in %1); using the defaults")
                 .arg(QDir::tempPath()));
        return result;
    }
    const QSettings file(copy.fileName(), QSettings::IniFormat);
    const QVariant ignored = file.value(kIgnoredApps);
    const QVariant size = file.value(kHistorySize);
    if (file.status() != QSettings::NoError) {
        tell(file.status() == QSettings::FormatError
                 ? QStringLiteral("not a settings file in INI format; using the defaults")
                 : QStringLiteral("cannot be read; using the defaults"));
        return Settings();
    }
    if (ignored.isValid()) {
        if (const auto names = namesOf(ignored)) {
            result.ignoredApps = *names;
        } else {
            tell(QStringLiteral("%1 is not a list of program names; ignoring no program")
                     .arg(kIgnoredApps));
        }
    }
    if (size.isValid()) {
        bool isNumber = false;
        const int value =
            size.typeId() == QMetaType::QString ? size.toString().trimmed().toInt(&isNumber) : 0;
        if (isNumber && value >= Settings::kMinHistorySize && value <= Settings::kMaxHistorySize) {
            result.historySize = value;
        } else {
            tell(QStringLiteral("%1 is not a number from %2 to %3; using %4")
                     .arg(kHistorySize)
                     .arg(Settings::kMinHistorySize)
                     .arg(Settings::kMaxHistorySize)
                     .arg(Settings::kDefaultHistorySize));
        }
    }
    return result;
}

Settings SettingsFile::load() {
    lastContent_ = contentOf(path_);
    read_ = true;
    current_ = parse(path_, lastContent_);
    return current_;
}

void SettingsFile::watch() {
    if (watcher_ != nullptr) {
        return;
    }
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &SettingsFile::reload);
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, &SettingsFile::reload);
    watchPaths();
    reload();
}

void SettingsFile::watchPaths() {
    // A file replaced or removed may leave the watch on an inode that is no
    // longer the file: the file is watched afresh after every event, and the
    // folders see it come and go. Folders already watched are left alone.
    const QFileInfo file(path_);
    const QString folder = file.absolutePath();
    if (watcher_->files().contains(file.absoluteFilePath())) {
        watcher_->removePath(file.absoluteFilePath());
    }
    QStringList wanted;
    if (file.exists()) {
        wanted.append(file.absoluteFilePath());
    }
    if (QFileInfo(folder).isDir()) {
        wanted.append(folder);
    } else {
        const QString above = QFileInfo(folder).absolutePath();
        if (QFileInfo(above).isDir()) {
            wanted.append(above);
        }
    }
    const QStringList watched = watcher_->directories();
    QStringList added;
    for (const QString& path : std::as_const(wanted)) {
        if (!watched.contains(path)) {
            added.append(path);
        }
    }
    if (!added.isEmpty()) {
        watcher_->addPaths(added);
    }
}

void SettingsFile::reload() {
    if (watcher_ != nullptr) {
        watchPaths();
    }
    std::optional<QByteArray> content = contentOf(path_);
    if (read_ && content == lastContent_) {
        return;  // another folder's change, or the same bytes written again
    }
    lastContent_ = std::move(content);
    read_ = true;
    const Settings next = parse(path_, lastContent_);
    if (next == current_) {
        return;
    }
    current_ = next;
    emit settingsChanged(current_);
}

}  // namespace stashbin
