/*
 * Fits the 21 weights to review histories and measures how well given weights predict them. The
 * fit first drops answers after rare first intervals, gets w0..w3 from what is left, then trains
 * all the weights in batches with Adam, starting from that first fit and pulled back towards it.
 * Items and training cards refer to a history by its index, so every step must be given the same
 * histories vector in the same order. The evaluation shares only the memory model with the
 * training: it replays each history once and predicts an answer before letting it change the
 * state.
 */
#include "core/scheduling/fsrs_optimizer.h"

#include "core/scheduling/fsrs_gradient.h"
#include "core/scheduling/fsrs_pretrain.h"
#include "core/scheduling/fsrs_training_model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <set>

namespace Fsrs {
namespace {

// Training settings of the reference trainer.
constexpr int epochs = 5;
// Counted in predicted answers, not cards: one card can bring several answers to a batch.
constexpr int batchSize = 512;
constexpr double learningRate = 4e-2;
constexpr int longestHistory = 256;  // answers in one item, the predicted one included
constexpr double regularization = 1;
constexpr unsigned seed = 2023;
constexpr int fewestAnswers = 8;          // below, the defaults
constexpr int fewestAnswersToTrain = 64;  // below, only the first stabilities

// How far each weight usually lies from its mean across users; pulls towards the
// starting weights are scaled by it.
constexpr Weights spread = {6.43, 9.66, 17.58, 27.85, 0.57, 0.28, 0.6,  0.12, 0.39, 0.18, 0.33,
                            0.3,  0.09, 0.16,  0.57,  0.25, 1.03, 0.31, 0.32, 0.14, 0.27};

// A card's answers up to its last predicted one, with the weight each predicted
// answer carries (0 for the others).
struct TrainingCard {
    // Index into the histories vector.
    int card = 0;
    // Indexed by step in the history. Its length also ends the replay, so answers after the last
    // predicted one are not walked.
    std::vector<double> weight;
};

struct Batch {
    std::vector<TrainingCard> cards;
    int answers = 0;
};

// Runs after every Adam step, so the next gradient is taken at weights within the bounds.
void clip(Weights &w)
{
    const WeightBounds &bounds = weightBounds();
    for (int i = 0; i < 21; ++i)
        w[i] = std::clamp(w[i], bounds.low[i], bounds.high[i]);
}

// Summed weighted log loss of the batch, and its gradient when asked.
double batchLoss(const std::vector<History> &histories, const Batch &batch, const Weights &w, Weights *gradient)
{
    if (!gradient) {
        // The model keeps a reference to w but works out decay, factor and the like once on
        // construction. Changed weights therefore need a new model.
        const TrainingModel<double> model(w);
        double loss = 0;
        for (const TrainingCard &card : batch.cards) {
            const History &h = histories[card.card];
            // The first answer only sets the state and has nothing before it to be predicted from,
            // so the loop starts at 1.
            auto state = model.first(h[0].grade);
            for (size_t i = 1; i < card.weight.size(); ++i) {
                // An answer of weight 0 adds no loss but still moves the state below, since later
                // predictions depend on it.
                if (card.weight[i] > 0)
                    loss += card.weight[i] * model.logLoss(model.recall(h[i].days, state.s), h[i].grade > 1);
                state = model.next(state, h[i].days, h[i].grade);
            }
        }
        return loss;
    }
    double loss = 0;
    for (const TrainingCard &card : batch.cards)
        loss += lossAndGradient(histories[card.card], card.weight, w, *gradient);
    return loss;
}

// Learning rate falling along half a cosine over the whole run, stepped as the
// reference trainer steps it.
class CosineSchedule {
public:
    explicit CosineSchedule(double steps) : steps_(steps) {}

    // Gives the rate for one optimizer step, so it must be called once per step. The first call
    // returns learningRate; the last branch then turns the previous rate into learningRate * (1 +
    // cos(pi * count_ / steps_)) / 2. With 10 steps, count 5 gives 0.04 * (1 + 0) / 2 = 0.02. At
    // count_ == steps_ the rate is 0 and the next quotient would divide by zero, so the middle
    // branch sets that rate directly.
    double next()
    {
        count_ += 1;
        if (count_ == 0)
            rate_ = learningRate;
        else if (std::fmod(count_ - 1 - steps_, 2 * steps_) == 0)
            rate_ = learningRate * (1 - std::cos(std::numbers::pi / steps_)) / 2;
        else
            rate_ = (1 + std::cos(std::numbers::pi * count_ / steps_)) /
                    (1 + std::cos(std::numbers::pi * (count_ - 1) / steps_)) * rate_;
        return rate_;
    }

private:
    double steps_;
    double count_ = -1;
    double rate_ = learningRate;
};

// Running means of the gradient and of its square persist between steps, so one object must serve
// the whole run and a new run needs a new one.
class Adam {
public:
    void step(Weights &w, const Weights &gradient, double rate)
    {
        constexpr double beta1 = 0.9;
        constexpr double beta2 = 0.999;
        constexpr double epsilon = 1e-8;
        // Counted up before the bias terms are taken: at 0 both would be 0 and divide below. On
        // the first step bias1 is 0.1 and m_ is 0.1 * gradient, so the quotient is the plain
        // gradient, and each weight moves by about the rate whatever the gradient's size.
        ++t_;
        const double bias1 = 1 - std::pow(beta1, t_);
        const double bias2 = 1 - std::pow(beta2, t_);
        for (int i = 0; i < 21; ++i) {
            m_[i] = beta1 * m_[i] + (1 - beta1) * gradient[i];
            v_[i] = beta2 * v_[i] + (1 - beta2) * gradient[i] * gradient[i];
            // epsilon keeps a weight whose gradient has been 0 so far from becoming 0 / 0.
            w[i] -= rate * (m_[i] / bias1) / (std::sqrt(v_[i] / bias2) + epsilon);
        }
    }

private:
    Weights m_{};
    Weights v_{};
    int t_ = 0;
};

// Squared distance from the starting weights in units of spread: a weight one spread away adds 1
// before scaling. share is the batch's part of all answers, so over all batches the penalty counts
// once. The training loop in optimize adds the derivative of this same formula by hand; the two
// must change together.
double penalty(const Weights &w, const Weights &start, double share)
{
    double sum = 0;
    for (int i = 0; i < 21; ++i)
        sum += (w[i] - start[i]) * (w[i] - start[i]) / (spread[i] * spread[i]);
    return sum * regularization * share;
}

// Answers grouped into batches of batchSize with histories of about the same length,
// as the reference trainer groups them; within a batch each card is walked once.
std::vector<Batch> makeBatches(const std::vector<HistoryItem> &items, const std::vector<double> &weights)
{
    std::vector<size_t> order(items.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indices rather than items, so that items and weights keep matching positions. Being
    // stable, it leaves answers of equal step in their given order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return items[a].step < items[b].step; });
    std::vector<Batch> batches;
    for (size_t first = 0; first < order.size(); first += batchSize) {
        const size_t last = std::min(order.size(), first + batchSize);
        // Merges a card's answers within the batch into one replay. Steps 2 and 5 of one card give
        // a weight vector of 6 entries, with 0 at 0, 1, 3 and 4. A card whose answers fall into
        // several batches is replayed in each of them.
        std::map<int, TrainingCard> byCard;
        for (size_t k = first; k < last; ++k) {
            const HistoryItem &item = items[order[k]];
            TrainingCard &card = byCard[item.card];
            card.card = item.card;
            if (int(card.weight.size()) <= item.step)
                card.weight.resize(item.step + 1, 0.0);
            card.weight[item.step] = weights[order[k]];
        }
        Batch batch;
        // Counts answers, not cards, because the penalty's share is measured in answers.
        batch.answers = int(last - first);
        for (auto &entry : byCard)
            batch.cards.push_back(std::move(entry.second));
        batches.push_back(std::move(batch));
    }
    return batches;
}

struct Prepared {
    std::vector<HistoryItem> firstAnswers;  // for the first stabilities
    std::vector<HistoryItem> training;
};

// Leaves out the answers after a first interval that few cards had, or one too
// long to tell a first stability by, as the reference trainer does.
Prepared leaveOutRareFirstIntervals(const std::vector<History> &histories, const std::vector<HistoryItem> &items)
{
    // Step of each card's first answer on a later day; 0 stays where there is none.
    std::vector<int> firstLater(histories.size(), 0);
    for (size_t c = 0; c < histories.size(); ++c) {
        for (size_t s = 1; s < histories[c].size(); ++s) {
            if (histories[c][s].days > 0) {
                firstLater[c] = int(s);
                break;
            }
        }
    }
    // first grade -> days of the first later answer -> those answers
    std::map<int, std::map<int, std::vector<size_t>>> groups;
    for (size_t i = 0; i < items.size(); ++i) {
        const History &h = histories[items[i].card];
        // Only a card's first later-day answer enters the groups, so a card counts once under its
        // first grade and interval.
        if (items[i].step == firstLater[items[i].card])
            groups[h[0].grade][h[items[i].step].days].push_back(i);
    }
    std::set<std::pair<int, int>> removed;
    std::vector<size_t> kept;
    for (const auto &[grade, byDays] : groups) {
        std::vector<std::pair<int, const std::vector<size_t> *>> sub;
        size_t total = 0;
        for (const auto &[days, indices] : byDays) {
            sub.emplace_back(days, &indices);
            total += indices.size();
        }
        // rarest first, shorter intervals first among equally rare
        std::sort(sub.begin(), sub.end(), [](const auto &a, const auto &b) {
            return a.second->size() != b.second->size() ? a.second->size() < b.second->size() : a.first < b.first;
        });
        // Groups are dropped from the rarest up while the running sum stays below 20 answers or a
        // twentieth of the grade's total, whichever is more. With 1000 answers the limit is 50:
        // groups of 10 and 15 go, and one of 30 would reach 55, so it passes. Sizes ascend and
        // dropped stops growing there, so the larger groups pass too. A grade with fewer than 20
        // answers loses all its groups.
        size_t dropped = 0;
        for (const auto &[days, indices] : sub) {
            if (dropped + indices->size() >= std::max<size_t>(20, total / 20)) {
                // A group past the limit still needs 6 answers and an interval of at most 100
                // days, or 365 after a first grade of 4.
                if (indices->size() >= 6 && days <= (grade != 4 ? 100 : 365))
                    kept.insert(kept.end(), indices->begin(), indices->end());
                else
                    removed.insert({grade, days});
            } else {
                dropped += indices->size();
                removed.insert({grade, days});
            }
        }
    }
    Prepared prepared;
    for (size_t i : kept)
        prepared.firstAnswers.push_back(items[i]);
    // Judged by the card's first interval, not the item's own, so a removed pair takes all later
    // answers of its cards with it. The items left keep their order, on which the recency weights
    // rely.
    for (const HistoryItem &item : items) {
        const History &h = histories[item.card];
        if (!removed.contains({h[0].grade, h[firstLater[item.card]].days}))
            prepared.training.push_back(item);
    }
    return prepared;
}

Weights withFirst(const std::array<double, 4> &first)
{
    Weights w = defaultWeights;
    std::copy(first.begin(), first.end(), w.begin());
    return w;
}

}  // namespace

const WeightBounds &weightBounds()
{
    // One relearning step, and same-day answers counted: w17·w18 at most 2·2, w19 at least 0.01.
    static const WeightBounds bounds = {
        {0.001, 0.001, 0.001, 0.001, 1, 0.001, 0.001, 0.001, 0, 0, 0.001, 0.001, 0.001, 0.001, 0, 0, 1, 0, 0, 0.01, 0.1},
        {100, 100, 100, 100, 10, 4, 4, 0.75, 4.5, 0.8, 3.5, 5, 0.25, 0.9, 4, 1, 6, 2, 2, 0.8, 0.8}};
    return bounds;
}

bool withinBounds(const Weights &w)
{
    const WeightBounds &bounds = weightBounds();
    for (int i = 0; i < 21; ++i) {
        // Written as a negation so that NaN, which fails both comparisons, counts as out of
        // bounds.
        if (!(w[i] >= bounds.low[i] && w[i] <= bounds.high[i]))
            return false;
    }
    return true;
}

OptimizeResult optimize(const std::vector<History> &histories, const std::function<void(double)> &progress,
                        const std::atomic<bool> *cancel)
{
    const auto report = [&](double done) {
        if (progress)
            progress(std::clamp(done, 0.0, 1.0));
    };
    const auto cancelled = [&] { return cancel && cancel->load(std::memory_order_relaxed); };

    OptimizeResult result;
    const Prepared prepared = leaveOutRareFirstIntervals(histories, predictedAnswers(histories));
    const std::vector<HistoryItem> &items = prepared.training;
    // Set before any return, so that the count is reported even when the weights stay at the
    // defaults.
    result.answers = int(items.size());
    if (int(items.size()) < fewestAnswers) {
        report(1);
        return result;
    }
    // Recall over all training answers, not just the first later ones; the first fit smooths its
    // small groups towards it.
    double recalled = 0;
    for (const HistoryItem &item : items)
        recalled += histories[item.card][item.step].grade > 1 ? 1 : 0;
    std::map<int, int> firstCounts;
    const auto first = fitFirstStabilities(histories, prepared.firstAnswers, recalled / double(items.size()), firstCounts);
    if (!first) {
        report(1);
        return result;
    }
    const Weights start = withFirst(*first);
    // The first answers are a subset of the training ones, as their pairs were not removed. Equal
    // sizes thus mean that no card has a further answer to learn the other weights from.
    if (items.size() == prepared.firstAnswers.size() || int(items.size()) < fewestAnswersToTrain) {
        result.outcome = OptimizeResult::Outcome::FirstStabilities;
        result.w = start;
        report(1);
        return result;
    }

    // Later answers count more; histories too long are left out.
    std::vector<HistoryItem> training;
    std::vector<double> weights;
    // Recency weights run from 0.25 for the first item to 1 for the last by a cubic, so halfway
    // gives 0.25 + 0.75 * 0.125 = 0.34. The max avoids dividing by zero with a single item.
    const double last = std::max(1.0, double(items.size()) - 1);
    for (size_t i = 0; i < items.size(); ++i) {
        // Skipped items still take up their index i, so the weights of the others do not shift.
        if (items[i].step + 1 > longestHistory)
            continue;
        training.push_back(items[i]);
        weights.push_back(0.25 + 0.75 * std::pow(double(i) / last, 3));
    }
    const int total = int(training.size());
    if (total == 0) {
        result.outcome = OptimizeResult::Outcome::FirstStabilities;
        result.w = start;
        report(1);
        return result;
    }
    const std::vector<Batch> batches = makeBatches(training, weights);
    // The steps must cover every batch of every epoch. 1000 answers make batches of 512 and 488,
    // and (1000 / 512 + 1) * 5 = 10 steps, so the rate stays above 0 to the last one.
    CosineSchedule schedule(double((total / batchSize + 1) * epochs));
    Adam adam;
    Weights w = start;
    Weights best = start;
    // Any finite loss beats infinity, while a NaN loss never compares as smaller; if no epoch
    // gives a usable loss, best remains the starting weights.
    double bestLoss = std::numeric_limits<double>::infinity();
    // A fixed seed makes the shuffles repeatable. The generator is not reseeded between epochs, so
    // each epoch draws its own order.
    std::mt19937_64 random(seed);
    std::vector<size_t> order(batches.size());
    for (int epoch = 0; epoch < epochs; ++epoch) {
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Fisher-Yates shuffle: each place from the back swaps with a random one at or before it.
        for (size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[std::uniform_int_distribution<size_t>(0, i - 1)(random)]);
        int done = 0;
        for (size_t b : order) {
            // Checked before each batch. Returning here leaves result.w at the defaults, whatever
            // training has reached.
            if (cancelled()) {
                result.outcome = OptimizeResult::Outcome::Cancelled;
                return result;
            }
            const Batch &batch = batches[b];
            // Zeroed for each batch, as the same array is handed on for every card in it.
            Weights gradient{};
            batchLoss(histories, batch, w, &gradient);
            const double share = regularization * batch.answers / double(total);
            // Derivative of penalty for this batch; regularization is already inside share.
            for (int i = 0; i < 21; ++i)
                gradient[i] += 2 * (w[i] - start[i]) / (spread[i] * spread[i]) * share;
            adam.step(w, gradient, schedule.next());
            clip(w);
            done += batch.answers;
            // The batches fill nine tenths of an epoch's progress; the rest is left for the loss
            // pass below.
            report((epoch + 0.9 * done / double(total)) / epochs);
        }
        // The epoch is judged on all batches with its final weights, since losses met during the
        // steps belong to different weights. The best epoch wins, not the last.
        double loss = 0;
        for (const Batch &batch : batches)
            loss += batchLoss(histories, batch, w, nullptr) + penalty(w, start, batch.answers / double(total));
        loss /= total;
        if (loss < bestLoss) {
            bestLoss = loss;
            best = w;
        }
        report((epoch + 1.0) / epochs);
    }
    if (!std::all_of(best.begin(), best.end(), [](double x) { return std::isfinite(x); })) {
        result.outcome = OptimizeResult::Outcome::FirstStabilities;
        result.w = start;
        return result;
    }
    // Training moves w0..w3 without regard to their order, so they are put through the smoothing
    // again. A first grade without counted answers is discarded there and refilled from the
    // others. The map is keyed by grade 1..4, the array by 0..3.
    std::map<int, double> trained;
    for (int g = 1; g <= 4; ++g)
        trained[g] = best[g - 1];
    if (const auto smoothed = smoothFirstStabilities(trained, firstCounts))
        std::copy(smoothed->begin(), smoothed->end(), best.begin());
    result.outcome = OptimizeResult::Outcome::Trained;
    result.w = best;
    return result;
}

Evaluation evaluate(const std::vector<History> &histories, const Weights &w)
{
    const TrainingModel<double> model(w);
    Evaluation evaluation;
    // (interval bin, answers bin, lapses bin) -> predicted, recalled, count
    std::map<std::array<long, 3>, std::array<double, 3>> bins;
    // Snaps x down to a power of base, so bins widen as x grows. For intervals, 4 to 13 days all
    // give 248 * 3.62, rounded to 898. x must be above 0 for the logarithm, which is why 0 lapses
    // gets its own bin.
    const auto bin = [](double x, double scale, double base) {
        return long(std::lround(scale * std::pow(base, std::floor(std::log(x) / std::log(base)))));
    };
    double loss = 0;
    for (const History &h : histories) {
        if (h.empty())
            continue;
        auto state = model.first(h[0].grade);
        int laterDay = 0;
        int lapses = 0;
        for (size_t i = 1; i < h.size(); ++i) {
            // Same-day answers are not predicted or counted, but still move the state below.
            if (h[i].days > 0) {
                const double r = model.recall(h[i].days, state.s);
                const bool recalled = h[i].grade > 1;
                loss += model.logLoss(r, recalled);
                ++evaluation.answers;
                ++laterDay;
                auto &b = bins[{bin(h[i].days, 248, 3.62), bin(laterDay + 1, 1.99, 1.89),
                                lapses == 0 ? 0 : bin(lapses, 1.65, 1.73)}];
                b[0] += r;
                b[1] += recalled ? 1 : 0;
                b[2] += 1;
            }
            // Counted after the binning, so an answer's bin holds only the lapses before it.
            if (h[i].grade == 1 && h[i].days > 0)
                ++lapses;
            state = model.next(state, h[i].days, h[i].grade);
        }
    }
    // Without answers the means below would divide by zero; the scores stay 0.
    if (evaluation.answers == 0)
        return evaluation;
    evaluation.logLoss = loss / evaluation.answers;
    double squares = 0;
    for (const auto &entry : bins) {
        const auto &[predicted, recalled, count] = entry.second;
        // Equals count times the squared gap between the bin's mean prediction and its recall
        // rate. With 10 answers, 9 predicted and 8 recalled, 1 / 10 is 10 * 0.1 * 0.1; were it the
        // only bin, the rmse would be 0.1.
        squares += (predicted - recalled) * (predicted - recalled) / count;
    }
    evaluation.rmse = std::sqrt(squares / evaluation.answers);
    return evaluation;
}

}  // namespace Fsrs
