#pragma once

#include <QtGlobal>

// Spaced scheduling by FSRS-6 with its default parameters, a requested retention of
// 90%, intervals of at most 36500 days and no fuzz. Learning steps are 1 and 10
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

// The memory after answering with grade at the time given. The days that a review
// counts since the last one are changes of the UTC calendar date; an answer on the
// same date, whatever the card's state, counts as short-term.
Memory review(const Memory &memory, Grade grade, qint64 at);

// The chance of recalling the card at the time given, after the whole 24-hour days
// since the last review; 0 for a new card.
double retrievability(const Memory &memory, qint64 at);

}  // namespace Fsrs
