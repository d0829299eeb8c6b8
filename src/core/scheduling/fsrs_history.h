#pragma once

#include "core/records/card_progress.h"

#include <vector>

namespace Fsrs {

// One answer as weights are fitted to it: the grade and the UTC calendar days since
// the answer before (0 for the first, and for any on the same day).
struct HistoryStep {
    qint64 at = 0;
    int grade = 3;
    int days = 0;
};

// One card's answers since it was last new, oldest first.
using History = std::vector<HistoryStep>;

// The card's log from its last start as a new card; answers with a grade out of
// range are left out, and one dated before the answer preceding it counts as the same day.
History historyOf(const std::vector<ReviewEntry> &log);

// An answer that can be predicted: given on a later day than the one before it.
struct HistoryItem {
    int card = 0;  // index in the histories
    int step = 0;  // index in that history, at least 1
};

// Every answer predicted from the ones before it, in the order they were given.
std::vector<HistoryItem> predictedAnswers(const std::vector<History> &histories);

}  // namespace Fsrs
