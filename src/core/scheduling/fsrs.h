#pragma once

#include <QtGlobal>

#include <array>

// Spaced scheduling by FSRS-6, by default with its published parameters, a requested
// retention of 90%, intervals of at most 36500 days and no fuzz. Learning steps are 1 and 10
// minutes, relearning one step of 10 minutes; "hard" on a step waits halfway to the
// next step, or half as long again as the only one. Times are milliseconds since the epoch.
namespace Fsrs {

enum class Grade { Again = 1, Hard = 2, Good = 3, Easy = 4 };

enum class CardState { New = 0, Learning = 1, Review = 2, Relearning = 3 };

// What the scheduler knows of one card; a default value is a card never reviewed.
struct Memory {
    CardState state = CardState::New;
    double stability = 0;   // days until the chance of recall falls to 90%
    double difficulty = 0;  // 1 (easiest) to 10
    int step = 0;           // position in the (re)learning steps
    qint64 due = 0;
    qint64 lastReview = 0;  // meaningless while the state is New
    int intervalDays = 0;   // from the last review to due; 0 during (re)learning steps
    int reps = 0;
    int lapses = 0;         // times a card in review was forgotten

    friend bool operator==(const Memory &, const Memory &) = default;
};

// FSRS-6 defaults: w0..w3 first stabilities, w4..w7 difficulty, w8..w10 recall,
// w11..w14 lapse, w15/w16 hard and easy factors, w17..w19 same-day reviews, w20 decay.
inline constexpr std::array<double, 21> defaultWeights = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                                          0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                                          1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};

// What the user may set or fit: the weights, the chance of recall a review is
// scheduled for, and the longest interval.
struct Parameters {
    std::array<double, 21> w = defaultWeights;
    double desiredRetention = 0.9;
    int maximumInterval = 36500;

    friend bool operator==(const Parameters &, const Parameters &) = default;
};

// The memory after answering with grade at the time given. The days that a review
// counts since the last one are changes of the UTC calendar date; an answer on the
// same date, whatever the card's state, counts as short-term.
Memory review(const Memory &memory, Grade grade, qint64 at, const Parameters &parameters = {});

// Whole days from a review until the chance of recall falls to the requested retention,
// at most the maximum interval and at least one day.
int intervalDays(double stability, const Parameters &parameters = {});

// The chance of recalling the card at the time given, after the whole 24-hour days
// since the last review; 0 for a new card.
double retrievability(const Memory &memory, qint64 at, const Parameters &parameters = {});

}  // namespace Fsrs
