#pragma once

#include <QDateTime>

#include <functional>

namespace stashbin {

// The source of "now" for whatever stamps or ages entries. Injected so that
// tests can pin time; the application uses systemClock().
using Clock = std::function<QDateTime()>;

inline Clock systemClock() {
    return [] { return QDateTime::currentDateTimeUtc(); };
}

}  // namespace stashbin
