#pragma once

#include <QtGlobal>

// Days as the user sees them: from local midnight to local midnight.
namespace CalendarDays {

// The start of the local day holding the time; times are milliseconds since the epoch.
qint64 startOfDay(qint64 ms);
// The start of the local day that many days after the one holding the time.
qint64 startOfDayAfter(qint64 ms, int days);

}  // namespace CalendarDays
