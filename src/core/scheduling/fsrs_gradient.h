#pragma once

#include "core/scheduling/fsrs_history.h"

#include <array>

namespace Fsrs {

// The weighted log loss of one card's answers, with its gradient in the weights added to
// `gradient`: the memory model run forward, then its derivatives taken backward over the
// answers, so one pass gives all 21. weight[i] is what answer i counts (0: not predicted);
// answers from weight.size() on are not read. Clamped values pass no gradient, as in
// TrainingModel.
double lossAndGradient(const History &h, const std::vector<double> &weight, const std::array<double, 21> &w,
                       std::array<double, 21> &gradient);

}  // namespace Fsrs
