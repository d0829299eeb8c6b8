#pragma once

#include <QtGlobal>

// A grade: the position of the pressed button (0 at the left) over the number of
// buttons on show minus one. Never reduced: 2/2 stays 2/2.
struct Fraction {
    qint64 numerator;
    qint64 denominator;

    double value() const { return double(numerator) / double(denominator); }
    bool operator==(const Fraction &) const = default;
};
