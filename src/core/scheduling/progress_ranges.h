#pragma once

#include "core/scheduling/fsrs.h"

// What the numbers of a progress file may be. Both of its readers hold a file to
// them: a scheduler fed with anything else could not be trusted.
namespace ProgressRanges {

// Far beyond any real value, and small enough that no sum of them overflows.
constexpr qint64 latestTime = qint64(1) << 50;  // milliseconds since the epoch
constexpr qint64 mostCount = qint64(1) << 30;
constexpr qint64 highestState = qint64(Fsrs::CardState::Relearning);
constexpr double mostStability = 1e6;
constexpr double mostDifficulty = 10;
constexpr qint64 mostStep = 100;
constexpr qint64 longestIntervalDays = 1'000'000;
constexpr qint64 lowestGrade = qint64(Fsrs::Grade::Again);
constexpr qint64 highestGrade = qint64(Fsrs::Grade::Easy);

// A card once answered has been given a stability and a difficulty.
inline bool consistent(const Fsrs::Memory &m)
{
    return m.state == Fsrs::CardState::New || (m.stability > 0 && m.difficulty >= 1);
}

}  // namespace ProgressRanges
