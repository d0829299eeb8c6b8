#pragma once

#include "core/scheduling/fsrs_history.h"

#include <array>
#include <map>
#include <optional>

namespace Fsrs {

// First stabilities by first grade fitted to how often the next day's answer was
// recalled, w0..w3 for the grades missing filled in from the ones found; nothing when
// no first grade has data. counts gives how many answers each first grade had.
std::optional<std::array<double, 4>> fitFirstStabilities(const std::vector<History> &histories,
                                                         const std::vector<HistoryItem> &firstAnswers,
                                                         double averageRecall, std::map<int, int> &counts);

// Makes stabilities grow with the grade and fills in grades without data, as after the
// fit above; nothing when stabilities is empty.
std::optional<std::array<double, 4>> smoothFirstStabilities(std::map<int, double> stabilities,
                                                            const std::map<int, int> &counts);

}  // namespace Fsrs
