/*
 * Checks both directions of the stored date conversion: encodeStoredDate writes an instant as UTC
 * text with three millisecond digits, and decodeStoredDate reads text or a number of seconds back
 * into an optional date. Accepted inputs are compared as milliseconds since the epoch, so a case
 * passes on the instant alone, whatever zone the decoded value carries. Rejected inputs must give
 * an empty optional.
 */
#include "StoredDate.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace stashbin {
namespace {

// Omitted time parts default to zero, so a date alone means midnight UTC, which is also what a
// text without a time must decode to.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

TEST(StoredDate, EncodesUtcWithTruncatedMilliseconds) {
    EXPECT_EQ(encodeStoredDate(utc(2024, 3, 5, 14, 7, 9, 42)), "2024-03-05 14:07:09.042");
    // Another zone is written as the same instant in UTC.
    const QDateTime plusTwo(QDate(2024, 3, 5), QTime(16, 7, 9, 42), QTimeZone(7200));
    // The zone is 7200 seconds ahead, so 16:07:09.042 there is 14:07:09.042 in UTC.
    EXPECT_EQ(encodeStoredDate(plusTwo), "2024-03-05 14:07:09.042");
    // The year is padded to four digits, which keeps texts of such years in date order when
    // compared byte by byte.
    EXPECT_EQ(encodeStoredDate(utc(999, 1, 2)), "0999-01-02 00:00:00.000");
}

struct Reading {
    const char* text;
    QDateTime expected;
};

TEST(StoredDate, AcceptsEveryDocumentedTextForm) {
    // An offset is subtracted to reach UTC: 00:30 at -01:30 becomes 02:00.
    const Reading cases[] = {
        {"2024-03-05", utc(2024, 3, 5)},
        {"2024-03-05 14:07", utc(2024, 3, 5, 14, 7)},
        {"2024-03-05T14:07", utc(2024, 3, 5, 14, 7)},
        {"2024-03-05 14:07:09", utc(2024, 3, 5, 14, 7, 9)},
        {"2024-03-05 14:07:09.042", utc(2024, 3, 5, 14, 7, 9, 42)},
        {"2024-03-05 14:07:09.0429", utc(2024, 3, 5, 14, 7, 9, 42)},  // extra digits skipped
        {"2024-03-05 14:07:09.999999999", utc(2024, 3, 5, 14, 7, 9, 999)},
        {"2024-03-05 14:07:09.5", utc(2024, 3, 5, 14, 7, 9, 500)},
        {"2024-03-05T14:07:09.042Z", utc(2024, 3, 5, 14, 7, 9, 42)},
        {"2024-03-05 14:07Z", utc(2024, 3, 5, 14, 7)},
        {"2024-03-05 16:07:09+02:00", utc(2024, 3, 5, 14, 7, 9)},
        {"2024-03-05 00:30:00-01:30", utc(2024, 3, 5, 2, 0)},
        {"2024-03-05T00:30:00+01:00", utc(2024, 3, 4, 23, 30)},  // crosses midnight
    };
    for (const auto& [text, expected] : cases) {
        const auto date = decodeStoredDate(QString::fromLatin1(text));
        // ASSERT leaves the test on an empty result, so the dereference below is reached only with
        // a value.
        ASSERT_TRUE(date.has_value()) << text;
        EXPECT_EQ(date->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch()) << text;
    }
}

TEST(StoredDate, RejectsEveryOtherText) {
    // Digits alone are refused as text, though the numeric overload reads the same seconds as a
    // date.
    for (const char* text : {"",
                             "yesterday",
                             "2024-3-5",
                             "2024-03-05 14",
                             "2024-03-05 14:07:9",
                             "2024-03-05  14:07",
                             "2024-03-05 14:07:09.",
                             "2024-03-05 14:07:09,042",
                             "2024-03-05Z",
                             "2024-03-05 14:07:09 Z",
                             "2024-03-05 14:07:09+0200",
                             "2024-03-05 14:07:09+02",
                             "2024-02-30",
                             "2024-13-01",
                             "2024-03-05 24:00",
                             "2024-03-05 23:60",
                             "2024-03-05 14:07:09+24:00",
                             " 2024-03-05",
                             "2024-03-05 14:07:09.042\n",
                             "1709647629"}) {
        EXPECT_FALSE(decodeStoredDate(QString::fromLatin1(text)).has_value()) << text;
    }
}

TEST(StoredDate, ReadsNumbersAsSecondsSinceEpoch) {
    EXPECT_EQ(decodeStoredDate(0.0)->toMSecsSinceEpoch(), 0);
    // The product is about 1709647629042.9 ms; the fraction is cut, as rounding would give 043.
    EXPECT_EQ(decodeStoredDate(1709647629.0429)->toMSecsSinceEpoch(), 1709647629042);
    EXPECT_EQ(decodeStoredDate(-1.5)->toMSecsSinceEpoch(), -1500);
    EXPECT_FALSE(decodeStoredDate(std::numeric_limits<double>::quiet_NaN()).has_value());
    EXPECT_FALSE(decodeStoredDate(std::numeric_limits<double>::infinity()).has_value());
    // Finite, but 1e303 ms is far beyond a 64-bit count.
    EXPECT_FALSE(decodeStoredDate(1e300).has_value());
}

}  // namespace
}  // namespace stashbin
