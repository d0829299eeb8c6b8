/*
 * Carries a value and its N partial derivatives through arithmetic, so evaluating a formula once
 * also gives its gradient. Inputs enter through variable(), constants through the conversion from
 * double. Operations on two duals combine both derivative arrays, while those with one dual
 * operand scale its array through chain(). The using-declarations at the end let a template call
 * exp, log and pow unqualified on plain doubles too.
 */
#pragma once

#include <array>
#include <cmath>

// A value with its derivatives by N inputs, for forward-mode differentiation of a
// formula written once as a template over double and Dual<N>.
template<int N>
struct Dual {
    double v = 0;
    std::array<double, N> d{};

    Dual() = default;
    Dual(double value) : v(value) {}  // a constant: no derivatives

    // Input number index, which must lie in 0 to N - 1; its derivative by itself is 1. With x =
    // variable(3, 0), x * x has v = 9 and d[0] = 1·3 + 1·3 = 6.
    static Dual variable(double value, int index)
    {
        Dual x(value);
        x.d[index] = 1;
        return x;
    }

    // value and derivatives of f(x) given f(v) and f'(v)
    Dual chain(double value, double slope) const
    {
        Dual r(value);
        for (int i = 0; i < N; ++i)
            r.d[i] = slope * d[i];
        return r;
    }

    friend Dual operator+(const Dual &a, const Dual &b)
    {
        Dual r(a.v + b.v);
        for (int i = 0; i < N; ++i)
            r.d[i] = a.d[i] + b.d[i];
        return r;
    }
    friend Dual operator-(const Dual &a, const Dual &b)
    {
        Dual r(a.v - b.v);
        for (int i = 0; i < N; ++i)
            r.d[i] = a.d[i] - b.d[i];
        return r;
    }
    friend Dual operator*(const Dual &a, const Dual &b)
    {
        Dual r(a.v * b.v);
        for (int i = 0; i < N; ++i)
            r.d[i] = a.d[i] * b.v + b.d[i] * a.v;
        return r;
    }
    friend Dual operator/(const Dual &a, const Dual &b)
    {
        Dual r(a.v / b.v);
        const double inverse = 1 / b.v;
        // The quotient rule (a'b - ab') / b², rearranged to reuse the quotient. For 6 / b at b = 2
        // with b' = 1: (0 - 3·1)·0.5 = -1.5.
        for (int i = 0; i < N; ++i)
            r.d[i] = (a.d[i] - r.v * b.d[i]) * inverse;
        return r;
    }
    friend Dual operator+(const Dual &a, double b) { return a.chain(a.v + b, 1); }
    friend Dual operator+(double a, const Dual &b) { return b.chain(a + b.v, 1); }
    friend Dual operator-(const Dual &a, double b) { return a.chain(a.v - b, 1); }
    friend Dual operator-(double a, const Dual &b) { return b.chain(a - b.v, -1); }
    friend Dual operator*(const Dual &a, double b) { return a.chain(a.v * b, b); }
    friend Dual operator*(double a, const Dual &b) { return b.chain(a * b.v, a); }
    friend Dual operator/(const Dual &a, double b) { return a.chain(a.v / b, 1 / b); }
    friend Dual operator/(double a, const Dual &b) { return b.chain(a / b.v, -a / (b.v * b.v)); }
    friend Dual operator-(const Dual &a) { return a.chain(-a.v, -1); }

    friend Dual exp(const Dual &a)
    {
        const double e = std::exp(a.v);
        return a.chain(e, e);
    }
    friend Dual log(const Dual &a) { return a.chain(std::log(a.v), 1 / a.v); }
    // a^b for a > 0
    friend Dual pow(const Dual &a, const Dual &b) { return exp(b * log(a)); }
    friend Dual pow(const Dual &a, double b)
    {
        const double p = std::pow(a.v, b);
        // The slope b·a^(b-1) taken from the power already computed, so a.v must not be 0. For
        // 2^3: 3·8 / 2 = 12.
        return a.chain(p, b * p / a.v);
    }
};

// The overloads let one template read the plain number from either type.
inline double value(double x) { return x; }
template<int N>
double value(const Dual<N> &x)
{
    return x.v;
}

using std::exp;
using std::log;
using std::pow;
