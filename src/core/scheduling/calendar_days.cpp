/*
 * Steps by calendar date rather than by 24 hours, so days lengthened or shortened by clock changes
 * still count as one.
 */
#include "core/scheduling/calendar_days.h"

#include <QDateTime>

namespace CalendarDays {

qint64 startOfDay(qint64 ms) { return startOfDayAfter(ms, 0); }

qint64 startOfDayAfter(qint64 ms, int days)
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(ms).date().addDays(days);
    return day.startOfDay().toMSecsSinceEpoch();
}

}  // namespace CalendarDays
