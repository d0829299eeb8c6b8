#include "core/scheduling/fsrs.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace Fsrs {
namespace {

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

qint64 utcDay(qint64 ms) { return ms / msPerDay - (ms % msPerDay < 0 ? 1 : 0); }

void scheduleInDays(Memory &m, int days, qint64 at)
{
    m.state = CardState::Review;
    m.step = 0;
    m.intervalDays = days;
    m.due = at + days * msPerDay;
}

// The scheduler under one set of parameters.
struct Model {
    explicit Model(const Parameters &parameters)
        : w(parameters.w),
          maximumInterval(std::max(1, parameters.maximumInterval)),
          decay(-w[20]),
          factor(round8(std::exp(std::pow(decay, -1) * std::log(0.9)) - 1)),
          retentionTerm(std::pow(parameters.desiredRetention, 1 / decay) - 1)
    {
    }

    const std::array<double, 21> &w;
    int maximumInterval;
    double decay;          // R(t) = (1 + factor·t/S)^decay
    double factor;         // makes R(S) = 90%
    double retentionTerm;  // interval = S / factor · retentionTerm

    double retrievabilityAfterDays(double days, double stability) const
    {
        return round8(std::pow(1 + factor * days / stability, decay));
    }

    // Whole days until the chance of recall falls to the requested retention; NaN from a
    // damaged record lands on the shortest interval.
    int intervalDays(double stability) const
    {
        const double days = roundHalfUp(stability / factor * retentionTerm);
        return days >= 1 ? int(std::min(days, double(maximumInterval))) : 1;
    }

    double clampStability(double s) const { return round8(std::clamp(s, minimumStability, maximumStability)); }

    double firstDifficulty(int g) const { return round8(w[4] - std::exp((g - 1) * w[5]) + 1); }

    double nextDifficulty(double d, int g) const
    {
        const double change = -w[6] * (g - 3);
        const double damped = d + round8(change * (10 - d) / 9);  // changes shrink as d nears 10
        return std::clamp(round8(w[7] * firstDifficulty(4) + (1 - w[7]) * damped), 1.0, 10.0);
    }

    double recallStability(double d, double s, double r, int g) const
    {
        const double weight = g == 2 ? w[15] : g == 4 ? w[16] : 1;
        const double gain = std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) * (std::exp((1 - r) * w[10]) - 1);
        return clampStability(s * (1 + gain * weight));
    }

    // After a lapse: the long-term forgetting formula, never above what a same-day
    // "again" would leave.
    double lapseStability(double d, double s, double r) const
    {
        const double forgotten =
            clampStability(w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) * std::exp((1 - r) * w[14]));
        const double sameDay = round8(s / std::exp(w[17] * w[18]));
        return std::min(std::max(sameDay, minimumStability), forgotten);
    }

    // A second answer on the same day: only "again" may lower stability.
    double sameDayStability(double s, int g) const
    {
        const double growth = std::pow(s, -w[19]) * std::exp(w[17] * (g - 3 + w[18]));
        return clampStability(s * (g >= 2 ? std::max(growth, 1.0) : growth));
    }

    // Stability and difficulty after an answer given days calendar days after the last.
    // Whatever the card's state, an answer on the same day counts as short-term memory,
    // one on a later day as recalled or forgotten.
    void updateMemory(Memory &next, const Memory &previous, int g, qint64 days) const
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

    // Moves a card through its (re)learning steps, or into review when they are done.
    void applySteps(Memory &next, const Memory &previous, int g, qint64 at) const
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
    void scheduleRecalled(Memory &next, const Memory &previous, int g, qint64 days, qint64 at) const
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
};

}  // namespace

Memory review(const Memory &memory, Grade grade, qint64 at, const Parameters &parameters)
{
    const Model model(parameters);
    const int g = std::clamp(int(grade), 1, 4);
    // An answer dated before the last one counts as given on the same day.
    const qint64 days = memory.state == CardState::New ? 0 : std::max<qint64>(0, utcDay(at) - utcDay(memory.lastReview));
    Memory next = memory;
    next.reps = memory.reps + 1;
    next.lastReview = at;
    model.updateMemory(next, memory, g, days);
    if (memory.state == CardState::Review && g > 1) {
        model.scheduleRecalled(next, memory, g, days, at);
    } else {
        next.lapses = memory.lapses + (memory.state == CardState::Review ? 1 : 0);
        model.applySteps(next, memory, g, at);
    }
    return next;
}

int intervalDays(double stability, const Parameters &parameters) { return Model(parameters).intervalDays(stability); }

double retrievability(const Memory &memory, qint64 at, const Parameters &parameters)
{
    if (memory.state == CardState::New)
        return 0;
    const qint64 since = at - memory.lastReview;
    const qint64 days = since < 0 ? 0 : since / msPerDay;
    return Model(parameters).retrievabilityAfterDays(double(days), memory.stability);
}

}  // namespace Fsrs
