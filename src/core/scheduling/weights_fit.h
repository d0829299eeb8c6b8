#pragma once

#include "core/records/card_progress.h"
#include "core/scheduling/fsrs_optimizer.h"

class Deck;

namespace Fsrs {

// The progress of every card under the deck that has been answered. Progress is never
// changed once shared, so the snapshot may be read on another thread while studies go on.
std::vector<CardProgressPtr> reviewLogsOf(const Deck &deck);

// Each card's answers since it was last new, as the fit takes them; cards with none are left out.
std::vector<History> historiesOf(const std::vector<CardProgressPtr> &logs);

struct WeightsFit {
    OptimizeResult result;
    Evaluation before;  // of the weights in use
    Evaluation after;   // of the fitted ones; as before when nothing was fitted
};

// Fits the weights to the logs and measures both, on any thread (see optimize).
WeightsFit fitWeights(const std::vector<CardProgressPtr> &logs, const Weights &current,
                      const std::function<void(double)> &progress = {}, const std::atomic<bool> *cancel = nullptr);

}  // namespace Fsrs
