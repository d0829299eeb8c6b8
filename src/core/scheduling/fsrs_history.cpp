/*
 * Turns review logs into the histories that weights are fitted to, then lists the answers to
 * predict across all cards in order of time.
 */
#include "core/scheduling/fsrs_history.h"

#include <algorithm>

namespace Fsrs {
namespace {

constexpr qint64 msPerDay = 86'400'000;

// Division truncates toward zero, so a negative remainder takes one day off: -1 ms is day -1, not
// 0.
qint64 utcDay(qint64 ms) { return ms / msPerDay - (ms % msPerDay < 0 ? 1 : 0); }

}  // namespace

History historyOf(const std::vector<ReviewEntry> &log)
{
    size_t start = 0;
    // Searches backward for the latest restart; without one, the whole log is used.
    for (size_t i = log.size(); i-- > 0;) {
        if (log[i].stateBefore == CardState::New) {
            start = i;
            break;
        }
    }
    History history;
    history.reserve(log.size() - start);
    for (size_t i = start; i < log.size(); ++i) {
        const int grade = int(log[i].grade);
        if (grade < 1 || grade > 4)
            continue;
        const qint64 days = history.empty() ? 0 : utcDay(log[i].at) - utcDay(history.back().at);
        // Keep the later time so that a step back in the clock does not count twice.
        const qint64 at = history.empty() ? log[i].at : std::max(log[i].at, history.back().at);
        // The cap keeps the narrowing to int in range.
        history.push_back({at, grade, int(std::clamp<qint64>(days, 0, 1'000'000))});
    }
    return history;
}

std::vector<HistoryItem> predictedAnswers(const std::vector<History> &histories)
{
    std::vector<HistoryItem> items;
    for (size_t c = 0; c < histories.size(); ++c) {
        for (size_t s = 1; s < histories[c].size(); ++s) {
            if (histories[c][s].days > 0)
                items.push_back({int(c), int(s)});
        }
    }
    // Answers with equal times keep their card and step order, so the result is deterministic.
    std::stable_sort(items.begin(), items.end(), [&](const HistoryItem &a, const HistoryItem &b) {
        return histories[a.card][a.step].at < histories[b.card][b.step].at;
    });
    return items;
}

}  // namespace Fsrs
