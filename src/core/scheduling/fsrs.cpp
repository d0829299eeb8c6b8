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

constexpr qint64 msPerDay = 86'400'000;
constexpr int learningMinutes[] = {1, 10};
constexpr int relearningMinutes[] = {10};

// Intermediate values are kept to 8 decimals as the published implementation does,
// by scaling and rounding halves up: without it an interval near half a day can come
// out one day off.
double round8(double x)
{
    const double scaled = x * 1e8;
    const double whole = std::floor(scaled);
    return (scaled - whole >= 0.5 ? whole + 1 : whole) / 1e8;
}

// Nearest integer, halves up.
double roundHalfUp(double x)
{
    const double whole = std::floor(x);
    return x - whole >= 0.5 ? whole + 1 : whole;
}

struct Curve {
    double decay;         // R(t) = (1 + factor·t/S)^decay
    double factor;        // makes R(S) = 90%
    double retentionTerm; // interval = S / factor · retentionTerm
};

const Curve &curve()
{
    static const Curve c = [] {
        const double decay = -w[20];
        const double factor = round8(std::exp(std::pow(decay, -1) * std::log(0.9)) - 1);
        return Curve{decay, factor, std::pow(requestedRetention, 1 / decay) - 1};
    }();
    return c;
}

double retrievabilityAfterDays(double days, double stability)
{
    const Curve &c = curve();
    return round8(std::pow(1 + c.factor * days / stability, c.decay));
}

// Whole days until the chance of recall falls to the requested retention; NaN from a
// damaged record lands on the shortest interval.
int intervalDays(double stability)
{
    const double days = roundHalfUp(stability / curve().factor * curve().retentionTerm);
    return days >= 1 ? int(std::min(days, double(maximumInterval))) : 1;
}

double clampStability(double s) { return round8(std::clamp(s, minimumStability, maximumStability)); }

double firstDifficulty(int g) { return round8(w[4] - std::exp((g - 1) * w[5]) + 1); }

double nextDifficulty(double d, int g)
{
    const double change = -w[6] * (g - 3);
    const double damped = d + round8(change * (10 - d) / 9);  // changes shrink as d nears 10
    return std::clamp(round8(w[7] * firstDifficulty(4) + (1 - w[7]) * damped), 1.0, 10.0);
}

double recallStability(double d, double s, double r, int g)
{
    const double factor = g == 2 ? w[15] : g == 4 ? w[16] : 1;
    const double gain = std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) * (std::exp((1 - r) * w[10]) - 1);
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

// A second answer on the same day: only "again" may lower stability.
double sameDayStability(double s, int g)
{
    const double growth = std::pow(s, -w[19]) * std::exp(w[17] * (g - 3 + w[18]));
    return clampStability(s * (g >= 2 ? std::max(growth, 1.0) : growth));
}

qint64 utcDay(qint64 ms) { return ms / msPerDay - (ms % msPerDay < 0 ? 1 : 0); }

// Stability and difficulty after an answer given days calendar days after the last.
// Whatever the card's state, an answer on the same day counts as short-term memory,
// one on a later day as recalled or forgotten.
void updateMemory(Memory &next, const Memory &previous, int g, qint64 days)
{
    // A memory no answer could have left (NaN, or out of range) starts again as at a
    // first answer rather than spreading through every later one.
    const bool sound = previous.stability >= minimumStability && previous.stability <= maximumStability &&
                       previous.difficulty >= 1 && previous.difficulty <= 10;
    if (previous.state == CardState::New || !sound) {
        next.difficulty = std::clamp(firstDifficulty(g), 1.0, 10.0);
        next.stability = std::clamp(w[g - 1], minimumStability, maximumStability);
        return;
    }
    const double d = previous.difficulty;
    const double s = previous.stability;
    next.difficulty = nextDifficulty(d, g);
    if (days == 0) {
        next.stability = sameDayStability(s, g);
        return;
    }
    const double r = retrievabilityAfterDays(double(days), s);
    next.stability = g == 1 ? lapseStability(d, s, r) : recallStability(d, s, r, g);
}

void scheduleInDays(Memory &m, int days, qint64 at)
{
    m.state = CardState::Review;
    m.step = 0;
    m.intervalDays = days;
    m.due = at + days * msPerDay;
}

// Moves a card through its (re)learning steps, or into review when they are done.
void applySteps(Memory &next, const Memory &previous, int g, qint64 at)
{
    const bool relearn = previous.state == CardState::Review || previous.state == CardState::Relearning;
    const std::span<const int> steps = relearn ? std::span<const int>(relearningMinutes) : learningMinutes;
    const int size = int(steps.size());
    const int position = previous.step;
    double minutes = 0;
    int step = 0;
    if (position >= 0 && position < size) {
        if (previous.state == CardState::Review) {
            if (g == 1)
                minutes = steps[position];
        } else if (g == 1) {
            minutes = steps[0];
        } else if (g == 2) {
            minutes = size == 1 ? steps[0] * 1.5 : (steps[0] + steps[1]) / 2.0;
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
    next.due = at + qint64(roundHalfUp(minutes * 60)) * 1000;  // steps are kept to the second
}

// A card in review answered hard, good or easy: a harder answer never gets the longer
// interval, and none goes past the maximum.
void scheduleRecalled(Memory &next, const Memory &previous, int g, qint64 days, qint64 at)
{
    int interval[3];
    int lowest = 0;
    for (int grade = 2; grade <= 4; ++grade) {
        Memory candidate = previous;
        updateMemory(candidate, previous, grade, days);
        lowest = std::min(std::max(intervalDays(candidate.stability), lowest == 0 ? 0 : lowest + 1), maximumInterval);
        interval[grade - 2] = lowest;
    }
    scheduleInDays(next, interval[g - 2], at);
}

}  // namespace

Memory review(const Memory &memory, Grade grade, qint64 at)
{
    const int g = std::clamp(int(grade), 1, 4);
    // An answer dated before the last one counts as given on the same day.
    const qint64 days = memory.state == CardState::New ? 0 : std::max<qint64>(0, utcDay(at) - utcDay(memory.lastReview));
    Memory next = memory;
    next.reps = memory.reps + 1;
    next.lastReview = at;
    updateMemory(next, memory, g, days);
    if (memory.state == CardState::Review && g > 1) {
        scheduleRecalled(next, memory, g, days, at);
    } else {
        next.lapses = memory.lapses + (memory.state == CardState::Review ? 1 : 0);
        applySteps(next, memory, g, at);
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
