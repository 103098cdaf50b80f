#pragma once

#include "Clock.h"

#include <QDateTime>
#include <QString>

namespace stashbin {

// The age of an entry as the rows show it: "now" under a minute (also for a
// creation time in the future), then whole minutes "5m ago" under an hour,
// whole hours "3h ago" under a day, and whole days "400d ago" beyond that.
// Counts are truncated toward zero; the words are fixed English.
QString relativeTime(const QDateTime& createdAt, const QDateTime& now);

// The same, with "now" read from `clock` at the call.
inline QString relativeTime(const QDateTime& createdAt, const Clock& clock) {
    return relativeTime(createdAt, clock());
}

}  // namespace stashbin
