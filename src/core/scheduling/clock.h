#pragma once

#include <QtGlobal>

// The wall clock, passed to whatever computes or tests due times, so tests can set it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMicroseconds() const = 0;
    // Whole seconds since the Unix epoch: microseconds to whole milliseconds, then to seconds.
    qint64 nowSeconds() const { return (nowMicroseconds() / 1000) / 1000; }
    qint64 nowMilliseconds() const { return nowMicroseconds() / 1000; }
};

class SystemClock : public Clock {
public:
    qint64 nowMicroseconds() const override;
};
