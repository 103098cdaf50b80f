#pragma once

#include "Settings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

class QFileSystemWatcher;

namespace stashbin {

// The settings file: `stashbin.conf` in Qt's INI format, with two keys in
// its [General] section:
//
//   [General]
//   IgnoredApps=KeePassXC, Remmina
//   HistorySize=1000
//
// load() reads it; after watch() it is read again whenever it is created,
// edited, replaced (an editor writes a new file and renames it over) or
// removed, and settingsChanged() carries the new value when it differs.
//
// Failure: no file is the defaults, silently. A file that cannot be opened,
// or that QSettings cannot read as INI, gives the defaults; a key whose value is unusable (a size
// that is not a number from Settings::kMinHistorySize to kMaxHistorySize, a
// list of apps that is not a list of names) gives that key's default. Each
// is told in one line on stderr naming the file (and the key); the same
// content read again is not told again. A read never changes the file.
//
// Threads: construct and load() on one thread, then use on the thread the
// object lives on (it may be moved to another before watch()), which needs
// an event loop; settingsChanged() is emitted there. Every read happens on
// the calling thread, so the application keeps this object off the GUI
// thread once started.
class SettingsFile final : public QObject {
    Q_OBJECT

public:
    explicit SettingsFile(QString path, QObject* parent = nullptr);
    ~SettingsFile() override;

    // $XDG_CONFIG_HOME/stashbin/stashbin.conf, or ~/.config/stashbin/...
    // when XDG_CONFIG_HOME is unset or empty.
    static QString defaultPath();

    // The settings in the file at `path` now (see above for failures);
    // `problems`, when given, receives the lines that would be told.
    static Settings read(const QString& path, QStringList* problems = nullptr);

    QString path() const { return path_; }

    // Reads the file now and remembers it; returns what it says.
    Settings load();
    // The value from the latest read (the defaults before any).
    Settings current() const { return current_; }

    // Starts watching the file and its folder (and the folder above, while
    // the file's own folder does not exist), and reads the file once more in
    // case it changed since load().
    void watch();

signals:
    void settingsChanged(const stashbin::Settings& settings);

private:
    // The settings that `content` (the bytes of the file at `path`, nullopt
    // when it could not be opened) gives; lines told name `path`.
    static Settings parse(const QString& path, const std::optional<QByteArray>& content,
                          QStringList* problems = nullptr);
    // Reads the file when its bytes differ from the last read; emits when
    // the value changed.
    void reload();
    void watchPaths();

    const QString path_;
    QFileSystemWatcher* watcher_ = nullptr;  // child; made by watch()
    // The bytes of the last read (nullopt: there was no file).
    std::optional<QByteArray> lastContent_;
    bool read_ = false;
    Settings current_;
};

}  // namespace stashbin
