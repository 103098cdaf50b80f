#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace stashbin {

// The on-disk form of `createdAt`.
//
// Written as "yyyy-MM-dd HH:mm:ss.SSS" in UTC, milliseconds truncated. Every
// written date has the same width, so comparing the texts orders by time.
QString encodeStoredDate(const QDateTime& instant);

// Reads a date stored as text. Accepts yyyy-MM-dd, yyyy-MM-dd HH:mm,
// yyyy-MM-dd HH:mm:ss and yyyy-MM-dd HH:mm:ss.F… (the first three fraction
// digits are milliseconds, further digits are skipped), with a space or "T"
// between date and time, and after a time optionally "Z" or ±HH:MM (without a
// zone the text is UTC). Returns nothing for any other text, including dates
// that do not exist (2023-02-30) and out-of-range times.
std::optional<QDateTime> decodeStoredDate(const QString& text);

// Reads a date stored as a number: seconds since 1970-01-01 00:00:00 UTC,
// truncated to the millisecond. Returns nothing for NaN, infinities and
// values outside the range of dates.
std::optional<QDateTime> decodeStoredDate(double secondsSinceEpoch);

}  // namespace stashbin
