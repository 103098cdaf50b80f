#include "StoredDate.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace stashbin {

QString encodeStoredDate(const QDateTime& instant) {
    // QDateTime holds milliseconds, so the format cuts nothing finer; "zzz"
    // is always three digits.
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

std::optional<QDateTime> decodeStoredDate(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(\A(\d{4})-(\d{2})-(\d{2}))"                        // date
                       R"((?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)"  // time
                       R"((Z|[+-]\d{2}:\d{2})?)?\z)"));  // zone, only after a time
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const auto number = [&m](int group) { return m.capturedView(group).toInt(); };

    const QDate date(number(1), number(2), number(3));
    int milliseconds = 0;
    if (m.hasCaptured(7)) {
        // Pad to at least three digits, keep exactly three.
        milliseconds = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    }
    const QTime time(m.hasCaptured(4) ? number(4) : 0, m.hasCaptured(5) ? number(5) : 0,
                     m.hasCaptured(6) ? number(6) : 0, milliseconds);
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }

    int offsetSeconds = 0;
    const QStringView zone = m.capturedView(8);
    if (zone.size() == 6) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.front() == u'-' ? -1 : 1);
    }
    // Local wall time at the given offset: subtract the offset to reach UTC.
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetSeconds);
}

std::optional<QDateTime> decodeStoredDate(double secondsSinceEpoch) {
    // Beyond ±10^14 s (about 3 million years) QDateTime cannot represent the date.
    if (!std::isfinite(secondsSinceEpoch) || std::abs(secondsSinceEpoch) > 1e14) {
        return std::nullopt;
    }
    const auto milliseconds = static_cast<qint64>(std::floor(secondsSinceEpoch * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(milliseconds, QTimeZone::utc());
}

}  // namespace stashbin
