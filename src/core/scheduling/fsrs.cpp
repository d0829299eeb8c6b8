#include "core/scheduling/fsrs.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace Fsrs {
namespace {

// FSRS-6 defaults: w0..w3 first stabilities, w4..w7 difficulty, w8..w10 recall,
// w11..w14 lapse, w15/w16 hard and easy factors, w17..w19 same-day reviews, w20 decay.
constexpr double w[21] = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001,  1.8722, 0.1666, 0.796,
                          1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};
constexpr double requestedRetention = 0.9;
constexpr int maximumInterval = 36500;
constexpr double minimumStability = 0.001;
constexpr double maximumStability = 36500;
constexpr double minimumFirstStability = 0.1;

constexpr qint64 msPerMinute = 60'000;
constexpr qint64 msPerDay = 86'400'000;
constexpr int learningMinutes[] = {1, 10};
constexpr int relearningMinutes[] = {10};

// Intermediate values are kept to 8 decimals, halves away from zero, as the published
// implementation does: without it an interval near half a day can come out one day off.
double round8(double x)
{
    const double magnitude = std::fabs(x);
    const double scaled = magnitude * 1e8;
    if (!(scaled < 0x1p52))
        return x;
    const double productError = std::fma(magnitude, 1e8, -scaled);  // scaled + productError is exact
    const double whole = std::floor(scaled);
    const double part = scaled - whole;
    const bool up = part > 0.5 || (part == 0.5 && productError >= 0);
    return std::copysign((up ? whole + 1 : whole) / 1e8, x);
}

// Nearest integer, halves up.
double roundHalfUp(double x)
{
    const double whole = std::floor(x);
    return x - whole >= 0.5 ? whole + 1 : whole;
}

struct Curve {
    double decay;             // R(t) = (1 + factor·t/S)^decay
    double factor;            // makes R(S) = 90%
    double intervalModifier;  // interval / stability at the requested retention
};

const Curve &curve()
{
    static const Curve c = [] {
        const double decay = -w[20];
        const double factor = round8(std::exp(std::log(0.9) / decay) - 1);
        return Curve{decay, factor, round8((std::pow(requestedRetention, 1 / decay) - 1) / factor)};
    }();
    return c;
}

double retrievabilityAfterDays(double days, double stability)
{
    const Curve &c = curve();
    return round8(std::pow(1 + c.factor * days / stability, c.decay));
}

int intervalDays(double stability)
{
    return int(std::clamp(roundHalfUp(stability * curve().intervalModifier), 1.0, double(maximumInterval)));
}

double clampStability(double s) { return round8(std::clamp(s, minimumStability, maximumStability)); }

double firstDifficulty(int g) { return round8(w[4] - std::exp((g - 1) * w[5]) + 1); }

double nextDifficulty(double d, int g)
{
    const double change = -w[6] * (g - 3);
    const double damped = d + round8(change * (10 - d) / 9);  // changes shrink as d nears 10
    return std::clamp(round8(w[7] * firstDifficulty(4) + (1 - w[7]) * damped), 1.0, 10.0);
}

// The growth of stability on a successful recall, before the hard or easy factor.
double recallGain(double d, double s, double r)
{
    return std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) * (std::exp((1 - r) * w[10]) - 1);
}

double recallStability(double s, double gain, int g)
{
    const double factor = g == 2 ? w[15] : g == 4 ? w[16] : 1;
    return clampStability(s * (1 + gain * factor));
}

// After a lapse: the long-term forgetting formula, never above what a same-day
// "again" would leave.
double lapseStability(double d, double s, double r)
{
    const double forgotten =
        clampStability(w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) * std::exp((1 - r) * w[14]));
    const double sameDay = round8(s / std::exp(w[17] * w[18]));
    return std::min(std::max(sameDay, minimumStability), forgotten);
}

double sameDayStability(double s, int g)
{
    const double growth = std::pow(s, -w[19]) * std::exp(w[17] * (g - 3 + w[18]));
    return clampStability(s * (g >= 3 ? std::max(growth, 1.0) : growth));
}

qint64 utcDay(qint64 ms) { return ms / msPerDay - (ms % msPerDay < 0 ? 1 : 0); }

void scheduleInDays(Memory &m, int days, qint64 at)
{
    m.state = CardState::Review;
    m.step = 0;
    m.intervalDays = days;
    m.due = at + days * msPerDay;
}

// Moves a card through its (re)learning steps, or into review when they are done.
// A learning card answered good or easy counts from the step after its own.
void applySteps(Memory &next, const Memory &previous, int g, qint64 at)
{
    const bool relearn = previous.state == CardState::Review || previous.state == CardState::Relearning;
    const std::span<const int> steps = relearn ? std::span<const int>(relearningMinutes) : learningMinutes;
    const int size = int(steps.size());
    const int position = previous.step + (previous.state == CardState::Learning && g >= 3 ? 1 : 0);
    int minutes = 0;
    int step = 0;
    if (position < size) {
        if (g == 1) {
            minutes = steps[0];
        } else if (g == 2) {
            minutes = int(roundHalfUp(size == 1 ? steps[0] * 1.5 : (steps[0] + steps[1]) / 2.0));
            step = position;
        } else if (g == 3 && position + 1 < size) {
            minutes = steps[position + 1];
            step = position + 1;
        }
    }
    if (minutes == 0) {
        scheduleInDays(next, intervalDays(next.stability), at);
        return;
    }
    next.state = previous.state == CardState::New        ? CardState::Learning
                 : previous.state == CardState::Review ? CardState::Relearning
                                                       : previous.state;
    next.step = step;
    next.intervalDays = 0;
    next.due = at + minutes * msPerMinute;
}

void reviewRecalled(Memory &next, const Memory &previous, int g, double r, qint64 at)
{
    const double s = previous.stability;
    const double gain = recallGain(previous.difficulty, s, r);
    const double hardStability = recallStability(s, gain, 2);
    const double goodStability = recallStability(s, gain, 3);
    // A harder answer never gets the longer interval.
    const int hard = std::min(intervalDays(hardStability), intervalDays(goodStability));
    const int good = std::max(intervalDays(goodStability), hard + 1);
    if (g == 2) {
        next.stability = hardStability;
        scheduleInDays(next, hard, at);
    } else if (g == 3) {
        next.stability = goodStability;
        scheduleInDays(next, good, at);
    } else {
        next.stability = recallStability(s, gain, 4);
        scheduleInDays(next, std::max(intervalDays(next.stability), good + 1), at);
    }
}

}  // namespace

Memory review(const Memory &memory, Grade grade, qint64 at)
{
    const int g = int(grade);
    Memory next = memory;
    next.reps = memory.reps + 1;
    next.lastReview = at;
    switch (memory.state) {
    case CardState::New:
        next.difficulty = std::clamp(firstDifficulty(g), 1.0, 10.0);
        next.stability = std::max(w[g - 1], minimumFirstStability);
        applySteps(next, memory, g, at);
        break;
    case CardState::Learning:
    case CardState::Relearning:
        next.difficulty = nextDifficulty(memory.difficulty, g);
        next.stability = sameDayStability(memory.stability, g);
        applySteps(next, memory, g, at);
        break;
    case CardState::Review: {
        const double r = retrievabilityAfterDays(double(utcDay(at) - utcDay(memory.lastReview)), memory.stability);
        next.difficulty = nextDifficulty(memory.difficulty, g);
        if (g == 1) {
            next.stability = lapseStability(memory.difficulty, memory.stability, r);
            next.lapses = memory.lapses + 1;
            applySteps(next, memory, g, at);
        } else {
            reviewRecalled(next, memory, g, r, at);
        }
        break;
    }
    }
    return next;
}

double retrievability(const Memory &memory, qint64 at)
{
    if (memory.state == CardState::New)
        return 0;
    const qint64 since = at - memory.lastReview;
    const qint64 days = since < 0 ? 0 : since / msPerDay;
    return retrievabilityAfterDays(double(days), memory.stability);
}

}  // namespace Fsrs
