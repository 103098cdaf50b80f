#pragma once

#include <QString>
#include <QStringList>

namespace stashbin {

// What the settings file says, each value already checked (see
// SettingsFile); a default-constructed value is what applies without a file.
struct Settings {
    static constexpr int kDefaultHistorySize = 500;
    static constexpr int kMinHistorySize = 10;
    static constexpr int kMaxHistorySize = 100000;

    // Source applications (X11 window class, Wayland app_id) whose copies
    // are never read or recorded, as written in the file; compared without
    // regard to case (ignores()).
    QStringList ignoredApps;
    // How many unpinned entries the history keeps, from kMinHistorySize to
    // kMaxHistorySize.
    int historySize = kDefaultHistorySize;

    // Whether `sourceApp` is one of ignoredApps, case-insensitively.
    bool ignores(const QString& sourceApp) const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

}  // namespace stashbin
