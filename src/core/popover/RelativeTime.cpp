#include "RelativeTime.h"

#include <cstdint>

namespace stashbin {

QString relativeTime(const QDateTime& createdAt, const QDateTime& now) {
    // Milliseconds are exact in both instants, so the difference in seconds
    // as a double reproduces the sub-second boundaries (59.9 s is still "now").
    const double elapsed = static_cast<double>(createdAt.msecsTo(now)) / 1000.0;
    if (elapsed < 60) {
        return QStringLiteral("now");
    }
    if (elapsed < 3600) {
        return QString::number(static_cast<std::int64_t>(elapsed / 60)) + QStringLiteral("m ago");
    }
    if (elapsed < 86400) {
        return QString::number(static_cast<std::int64_t>(elapsed / 3600)) + QStringLiteral("h ago");
    }
    return QString::number(static_cast<std::int64_t>(elapsed / 86400)) + QStringLiteral("d ago");
}

}  // namespace stashbin
