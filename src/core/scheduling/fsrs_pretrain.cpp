/*
 * Finds a starting stability for each first grade and completes the set of four. Answers are
 * grouped by first grade and interval, each grade's stability is searched on its own against a log
 * loss, and the results are then put in order and the gaps filled. That last stage also works
 * alone on stabilities from elsewhere, provided they come with the answer counts per grade, which
 * decide conflicts and which grades are believed at all.
 */
#include "core/scheduling/fsrs_pretrain.h"

#include "core/scheduling/fsrs.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Fsrs {
namespace {

// These two bounds limit both the search and the final result.
constexpr double minimumStability = 0.001;
constexpr double maximumFirstStability = 100;

// One interval's answers: recall is the smoothed share recalled, count the number of answers,
// which weights the group in the loss.
struct Recall {
    double days = 0;
    double recall = 0;
    double count = 0;
};

// Log loss of a first stability on the grouped answers, kept near the default.
double loss(const std::vector<Recall> &data, double stability, double usual)
{
    const double decay = -defaultWeights[20];
    // Chosen so that the predicted recall is 0.9 when days equals the stability: (factor + 1) to
    // the power decay gives back 0.9.
    const double factor = std::pow(0.9, 1 / decay) - 1;
    double sum = 0;
    for (const Recall &r : data) {
        // Needs days above 0: at 0 the prediction is 1 and log(1 - predicted) is not finite.
        const double predicted = std::pow(r.days / stability * factor + 1, decay);
        sum += -(r.recall * std::log(predicted) + (1 - r.recall) * std::log(1 - predicted)) * r.count;
    }
    // The pull does not grow with the number of answers, so it matters for small groups and fades
    // for large ones. Being 8 away from the default adds 0.5.
    return sum + std::fabs(stability - usual) / 16;
}

// Ternary search: compares the loss at both inner thirds and cuts off the outer third beside the
// worse one, which relies on the loss having a single valley. The first probes lie near 33.3 and
// 66.7.
double fit(const std::vector<Recall> &data, double usual)
{
    double low = minimumStability;
    double high = maximumFirstStability;
    double best = usual;
    // Above 2, neighbouring doubles lie further apart than epsilon, so the width may never get
    // below it; the round limit ends the loop then.
    for (int i = 0; high - low > std::numeric_limits<double>::epsilon() && i < 1000; ++i) {
        const double a = low + (high - low) / 3;
        const double b = high - (high - low) / 3;
        if (loss(data, a, usual) < loss(data, b, usual))
            high = b;
        else
            low = a;
        best = (high + low) / 2;
    }
    return best;
}

}  // namespace

std::optional<std::array<double, 4>> fitFirstStabilities(const std::vector<History> &histories,
                                                         const std::vector<HistoryItem> &firstAnswers,
                                                         double averageRecall, std::map<int, int> &counts)
{
    // first grade -> days -> (recalled, answers)
    std::map<int, std::map<int, std::pair<int, int>>> groups;
    for (const HistoryItem &item : firstAnswers) {
        const History &h = histories[item.card];
        auto &group = groups[h.front().grade][h[item.step].days];
        group.first += h[item.step].grade > 1 ? 1 : 0;
        group.second += 1;
    }
    // Whatever the caller had in counts is discarded, and only grades with answers get an entry.
    // The smoothing takes a missing entry as no data.
    counts.clear();
    std::map<int, double> stabilities;
    for (const auto &[grade, byDays] : groups) {
        std::vector<Recall> data;
        int count = 0;
        for (const auto &[days, answers] : byDays) {
            // With an average recall of 0.9, 3 recalled out of 4 become 3.9 / 5 = 0.78. The weight
            // stays the real count of 4.
            const double n = answers.second;
            // Laplace smoothing towards the average recall
            data.push_back({double(days), (double(answers.first) + averageRecall) / (n + 1), n});
            count += answers.second;
        }
        counts[grade] = count;
        stabilities[grade] = float(fit(data, defaultWeights[grade - 1]));
    }
    return smoothFirstStabilities(std::move(stabilities), counts);
}

std::optional<std::array<double, 4>> smoothFirstStabilities(std::map<int, double> s, const std::map<int, int> &counts)
{
    // A stability without answers behind it is no evidence, so it is dropped and derived from the
    // other grades below.
    std::erase_if(s, [&](const auto &entry) { return !counts.contains(entry.first); });
    // A harder first grade never leaves a longer stability: the grade with fewer answers gives way.
    for (const auto &[small, big] : {std::pair{1, 2}, {2, 3}, {3, 4}, {1, 3}, {2, 4}, {1, 4}}) {
        // If grade 1 has 3 and grade 2 has 2, then with 50 against 20 answers grade 2 rises to 3,
        // and with 20 against 50 grade 1 falls to 2. Equal counts change the harder grade.
        if (s.contains(small) && s.contains(big) && s[small] > s[big]) {
            if (counts.at(small) > counts.at(big))
                s[big] = s[small];
            else
                s[small] = s[big];
        }
    }
    // Two relations between logarithms link the grades: s2 = s1^w1 * s3^(1 - w1) and s3 = s2^(1 -
    // w2) * s4^w2. The formulas below are these solved for whichever grade is missing, so new
    // values of w1 or w2 carry through. With s1 = 1 and s3 = 4, s2 is 4^0.59, about 2.27.
    constexpr double w1 = 0.41;
    constexpr double w2 = 0.54;
    const auto has = [&](int g) { return s.contains(g); };
    std::array<double, 4> result{};
    switch (s.size()) {
    case 0:
        return std::nullopt;
    // One grade cannot give a shape, so the defaults keep theirs and are scaled: a value twice its
    // default doubles all four.
    case 1: {
        const auto [grade, value] = *s.begin();
        const double factor = value / defaultWeights[grade - 1];
        for (int g = 0; g < 4; ++g)
            result[g] = defaultWeights[g] * factor;
        std::sort(result.begin(), result.end());
        break;
    }
    case 2:
    case 3:
        // With two grades known, the first line of a branch may supply what the second needs, so
        // their order matters.
        if (s.size() == 2) {
            if (has(3) && has(4)) {
                s[2] = std::pow(s[3], 1 / (1 - w2)) * std::pow(s[4], 1 - 1 / (1 - w2));
                s[1] = std::pow(s[2], 1 / w1) * std::pow(s[3], 1 - 1 / w1);
            } else if (has(2) && has(4)) {
                s[3] = std::pow(s[2], 1 - w2) * std::pow(s[4], w2);
                s[1] = std::pow(s[2], 1 / w1) * std::pow(s[3], 1 - 1 / w1);
            } else if (has(2) && has(3)) {
                s[4] = std::pow(s[2], 1 - 1 / w2) * std::pow(s[3], 1 / w2);
                s[1] = std::pow(s[2], 1 / w1) * std::pow(s[3], 1 - 1 / w1);
            } else if (has(1) && has(4)) {
                // With only the outer grades known, both relations are solved together; k is what
                // remains of the exponent of s2 after substituting s3.
                const double k = w1 + w2 - w1 * w2;
                s[2] = std::pow(s[1], w1 / k) * std::pow(s[4], 1 - w1 / k);
                s[3] = std::pow(s[1], 1 - w2 / k) * std::pow(s[4], w2 / k);
            } else if (has(1) && has(3)) {
                s[2] = std::pow(s[1], w1) * std::pow(s[3], 1 - w1);
                s[4] = std::pow(s[2], 1 - 1 / w2) * std::pow(s[3], 1 / w2);
            } else {
                s[3] = std::pow(s[1], 1 - 1 / (1 - w1)) * std::pow(s[2], 1 / (1 - w1));
                s[4] = std::pow(s[2], 1 - 1 / w2) * std::pow(s[3], 1 / w2);
            }
        } else if (!has(1)) {
            s[1] = std::pow(s[2], 1 / w1) * std::pow(s[3], 1 - 1 / w1);
        } else if (!has(2)) {
            s[2] = std::pow(s[1], w1) * std::pow(s[3], 1 - w1);
        } else if (!has(3)) {
            s[3] = std::pow(s[2], 1 - w2) * std::pow(s[4], w2);
        } else {
            s[4] = std::pow(s[2], 1 - 1 / w2) * std::pow(s[3], 1 / w2);
        }
        // The gaps are filled by now, so the map holds all four grades and is copied like a full
        // one.
        [[fallthrough]];
    default:
        for (int g = 0; g < 4; ++g)
            result[g] = s[g + 1];
        break;
    }
    // Filling in can extrapolate beyond the range or overflow. Finite values are clamped, others
    // take the default of the same index, which is found from the element's address.
    for (double &v : result)
        v = std::isfinite(v) ? std::clamp(v, minimumStability, maximumFirstStability) : defaultWeights[&v - result.data()];
    return result;
}

}  // namespace Fsrs
