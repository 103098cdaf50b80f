#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QLatin1Char>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace stashbin::portal {

// The names every client of the XDG desktop portal needs, and its rule for
// the objects it makes on a caller's behalf. Threads: stateless; any thread.

inline const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kDesktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The path of the Request object the portal makes for a call with
// `handleToken` from `bus`: named after the caller's unique name (without
// the colon, dots as underscores) and the token. Following it before the
// call is made catches a Response sent before the call's reply.
inline QString requestPath(const QDBusConnection& bus, const QString& handleToken) {
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("%1/request/%2/%3").arg(kDesktopPath, sender, handleToken);
}

// A handle given as an object path or, as older portals do, as a string.
inline QString handlePath(const QVariant& handle) {
    if (handle.metaType() == QMetaType::fromType<QDBusObjectPath>()) {
        return handle.value<QDBusObjectPath>().path();
    }
    return handle.toString();
}

}  // namespace stashbin::portal
