/*
 * Checks the age text of a row against a table of elapsed times, then against one instant written
 * in two zones. The table supplies the current time through a clock, the zone test passes it
 * directly.
 */
#include "RelativeTime.h"

#include <gtest/gtest.h>

namespace stashbin {
namespace {

struct AgeCase {
    double elapsedSeconds;
    const char* expected;
};

class RelativeTimeTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(RelativeTimeTest, BoundaryTable) {
    const QDateTime now =
        QDateTime::fromString(QStringLiteral("2024-06-01T12:00:00.000Z"), Qt::ISODateWithMs);
    // The milliseconds need 64 bits: 4000 days and 5 seconds make 345600005000. A negative age
    // puts the creation after now.
    const QDateTime created =
        now.addMSecs(-static_cast<qint64>(GetParam().elapsedSeconds * 1000.0));
    // Through an injected clock, as the rows call it.
    const Clock clock = [now] { return now; };
    EXPECT_EQ(relativeTime(created, clock).toStdString(), GetParam().expected);
}

// Ages are cut down to whole units, so 119.9 seconds is still 1m. Days are the largest unit: 400
// days stay 400d.
INSTANTIATE_TEST_SUITE_P(Boundaries, RelativeTimeTest,
                         ::testing::Values(AgeCase{-3600, "now"},  // clock set back
                                           AgeCase{0, "now"}, AgeCase{59.9, "now"},
                                           AgeCase{60, "1m ago"}, AgeCase{119.9, "1m ago"},
                                           AgeCase{120, "2m ago"}, AgeCase{3599, "59m ago"},
                                           AgeCase{3599.999, "59m ago"}, AgeCase{3600, "1h ago"},
                                           AgeCase{86399, "23h ago"}, AgeCase{86400, "1d ago"},
                                           AgeCase{400.0 * 86400, "400d ago"},
                                           AgeCase{4000.0 * 86400 + 5, "4000d ago"}));

TEST(RelativeTime, ComparesInstantsNotWallClocks) {
    // The same instant written in two zones is zero seconds old.
    const QDateTime utc =
        QDateTime::fromString(QStringLiteral("2024-06-01T12:00:00Z"), Qt::ISODate);
    const QDateTime shifted = utc.toOffsetFromUtc(5 * 3600);
    EXPECT_EQ(relativeTime(shifted, utc), QStringLiteral("now"));
    // 17:00 at +05:00 is 12:00 UTC, two hours after 10:00; subtracting the displayed times would
    // give seven.
    EXPECT_EQ(relativeTime(utc.addSecs(-7200), shifted), QStringLiteral("2h ago"));
}

}  // namespace
}  // namespace stashbin
