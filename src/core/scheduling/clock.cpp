/*
 * Reads the system's wall clock, which can jump when the time is set.
 */
#include "core/scheduling/clock.h"

#include <chrono>

qint64 SystemClock::nowMicroseconds() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}
