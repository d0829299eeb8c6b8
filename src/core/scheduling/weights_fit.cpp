/*
 * Runs a weights fit on a deck's review logs and scores it. Collecting the logs is separate from
 * fitting, so the fit needs only the collected pointers and not the deck. The old and new weights
 * are scored on the same histories, which makes the two evaluations comparable.
 */
#include "core/scheduling/weights_fit.h"

#include "core/records/deck.h"

namespace Fsrs {

std::vector<CardProgressPtr> reviewLogsOf(const Deck &deck)
{
    std::vector<CardProgressPtr> logs;
    for (const Item &item : *deck.list) {
        forEachCard(item, [&logs](const QNCard &card) {
            if (card.progress && !card.progress->log.empty())
                logs.push_back(card.progress);
        });
    }
    return logs;
}

std::vector<History> historiesOf(const std::vector<CardProgressPtr> &logs)
{
    std::vector<History> histories;
    histories.reserve(logs.size());
    for (const CardProgressPtr &progress : logs) {
        History history = historyOf(progress->log);
        // A log may yield no history; dropping it means indices here need not match those in logs.
        if (!history.empty())
            histories.push_back(std::move(history));
    }
    return histories;
}

WeightsFit fitWeights(const std::vector<CardProgressPtr> &logs, const Weights &current,
                      const std::function<void(double)> &progress, const std::atomic<bool> *cancel)
{
    const std::vector<History> histories = historiesOf(logs);
    WeightsFit fit;
    fit.before = evaluate(histories, current);
    fit.result = optimize(histories, progress, cancel);
    const bool fitted = fit.result.outcome == OptimizeResult::Outcome::Trained
        || fit.result.outcome == OptimizeResult::Outcome::FirstStabilities;
    // After any other outcome the result holds the default weights, not the current ones, so the
    // score before is repeated instead of rating weights that were not fitted.
    fit.after = fitted ? evaluate(histories, fit.result.w) : fit.before;
    return fit;
}

}  // namespace Fsrs
