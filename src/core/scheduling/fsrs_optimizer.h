#pragma once

#include "core/scheduling/fsrs_history.h"

#include <array>
#include <atomic>
#include <functional>

namespace Fsrs {

using Weights = std::array<double, 21>;

// The lowest and highest value each weight may take.
struct WeightBounds {
    Weights low;
    Weights high;
};
const WeightBounds &weightBounds();
bool withinBounds(const Weights &w);

struct OptimizeResult {
    enum class Outcome {
        TooLittleData,     // the defaults, unchanged
        FirstStabilities,  // only w0..w3 fitted: too few answers for the rest
        Trained,
        Cancelled,         // the defaults
    };
    Outcome outcome = Outcome::TooLittleData;
    Weights w = defaultWeights;
    int answers = 0;  // the answers predicted from the ones before
};

// Fits the weights to the cards' histories: the first stabilities from each card's
// first later-day answer, then all 21 by gradient descent on the log loss of every
// later-day answer, more recent answers counting more. Runs on any thread; progress
// gets 0..1 from that thread, and cancel is polled between steps.
OptimizeResult optimize(const std::vector<History> &histories, const std::function<void(double)> &progress = {},
                        const std::atomic<bool> *cancel = nullptr);

struct Evaluation {
    double logLoss = 0;
    double rmse = 0;  // between predicted and actual recall, over bins of similar answers
    int answers = 0;
};

// How well the weights predict every later-day answer from the ones before it.
Evaluation evaluate(const std::vector<History> &histories, const Weights &w);

}  // namespace Fsrs
