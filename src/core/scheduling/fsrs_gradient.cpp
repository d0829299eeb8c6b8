/*
 * Computes one card's weighted log loss and its gradient by reverse-mode differentiation. The
 * forward pass stores the memory state after each answer; the backward pass walks the answers from
 * last to first, carrying the adjoints of stability and difficulty (the derivatives of the loss by
 * them) and adding each weight's share to the caller's gradient. The derivatives are written out
 * by hand, so they have to follow TrainingModel's formulas and branches: a change to one needs the
 * same change in the other.
 */
#include "core/scheduling/fsrs_gradient.h"

#include "core/scheduling/fsrs_training_model.h"

#include <cmath>

namespace Fsrs {
namespace {

using Model = TrainingModel<double>;
using Weights = std::array<double, 21>;

// Both bounds count as inside. NaN fails the comparisons, so it passes no gradient.
bool passes(double x, double low, double high) { return x >= low && x <= high; }

struct Recall {
    double r;
    double ds;    // dr/ds
    double dw20;  // dr/dw20
};

// The reverse of one model step. It holds references only, so the weights, model and gradient must
// outlive it, and it adds to the gradient without clearing it.
struct Backward {
    const Weights &w;
    const Model &model;
    double factorDw20;  // dfactor/dw20
    Weights &gradient;

    Recall recall(double days, double s) const
    {
        const double base = days / s * model.factor + 1.0;
        const double r = std::pow(base, model.decay);
        const double dBase = model.decay * std::pow(base, model.decay - 1);
        // w20 acts on r twice: through factor, and through the exponent, whose part is
        // -r·ln(base).
        const double dFactor = dBase * days / s;
        // decay is -w20
        return {r, dBase * (-days * model.factor / (s * s)), dFactor * factorDw20 - r * std::log(base)};
    }

    // Takes the adjoints of next()'s result back to its state's and to the weights.
    Model::State next(const Model::State &in, int days, int g, double outS, double outD)
    {
        // The step is evaluated at the clamped state; whether the clamp was active is remembered
        // so that the adjoints can be dropped at the end.
        const double s = Model::bound(in.s, Model::minimumStability, Model::maximumStability);
        const double d = Model::bound(in.d, 1, 10);
        const bool sPasses = passes(in.s, Model::minimumStability, Model::maximumStability);
        const bool dPasses = passes(in.d, 1, 10);
        double gs = 0;  // adjoint of s
        double gd = 0;  // adjoint of d

        double nextS;
        double ds = 0;  // dnextS/ds
        // dnextS by weight index, -1 standing for d; taken back only if nextS is not clamped
        std::array<std::pair<int, double>, 6> parts{};
        int partCount = 0;
        double dr = 0;  // dnextS/dr
        Recall r{};
        if (days == 0) {
            const double a = std::exp(w[17] * (w[18] + double(g - 3)));
            const double raw = a * std::pow(s, -w[19]);
            // Here stability is held at s whatever the weights are, so only ds = 1 remains and no
            // weight gets a share.
            if (g >= 2 && raw < 1) {
                nextS = s;
                ds = 1;
            } else {
                nextS = s * raw;
                // nextS is a·s^(1 - w19), hence the factor 1 - w19.
                ds = raw * (1 - w[19]);
                parts[partCount++] = {17, nextS * (w[18] + double(g - 3))};
                parts[partCount++] = {18, nextS * w[17]};
                parts[partCount++] = {19, -nextS * std::log(s)};
            }
        } else if (g == 1) {
            r = recall(days, s);
            const double floor = s / model.lapseFloorDivisor;
            const double dPow = std::pow(d, -w[12]);
            const double sPow = std::pow(s + 1.0, w[13]);
            const double x = std::exp((1.0 - r.r) * w[14]);
            const double raw = w[11] * dPow * (sPow - 1.0) * x;
            // The result is the smaller of the two values, and only the one chosen passes
            // gradient.
            if (floor < raw) {
                nextS = floor;
                ds = 1 / model.lapseFloorDivisor;
                // floor = s / exp(w17·w18)
                parts[partCount++] = {17, -floor * w[18]};
                parts[partCount++] = {18, -floor * w[17]};
            } else {
                nextS = raw;
                ds = w[11] * dPow * x * w[13] * std::pow(s + 1.0, w[13] - 1);
                dr = -raw * w[14];
                parts[partCount++] = {11, dPow * (sPow - 1.0) * x};
                parts[partCount++] = {12, -raw * std::log(d)};
                parts[partCount++] = {13, w[11] * dPow * x * sPow * std::log(s + 1.0)};
                parts[partCount++] = {14, raw * (1.0 - r.r)};
                parts[partCount++] = {-1, -raw * w[12] / d};  // d
            }
        } else {
            r = recall(days, s);
            const double m = g == 2 ? w[15] : g == 4 ? w[16] : 1.0;
            const double e = std::exp((1.0 - r.r) * w[10]);
            const double unscaled = std::exp(w[8]) * (11.0 - d) * std::pow(s, -w[9]) * (e - 1.0);
            const double gain = unscaled * m;
            nextS = s * (gain + 1.0);
            // gain varies as s^-w9, so s·dgain/ds is -w9·gain. With gain = 2 and w9 = 0.1666, ds =
            // 3 - 0.3332 = 2.6668.
            ds = gain + 1.0 - w[9] * gain;
            const double common = s * std::exp(w[8]) * (11.0 - d) * std::pow(s, -w[9]) * m;
            dr = common * e * -w[10];
            parts[partCount++] = {8, s * gain};
            parts[partCount++] = {9, -s * gain * std::log(s)};
            parts[partCount++] = {10, common * e * (1.0 - r.r)};
            // The derivative by the hard or easy factor leaves that factor out, hence unscaled.
            // Good has a fixed factor of 1 and no weight to credit.
            if (g != 3)
                parts[partCount++] = {g == 2 ? 15 : 16, s * unscaled};
            parts[partCount++] = {-1, -s * std::exp(w[8]) * std::pow(s, -w[9]) * (e - 1.0) * m};  // d
        }
        if (passes(nextS, Model::minimumStability, Model::maximumStability) && outS != 0) {
            gs += outS * ds;
            for (int k = 0; k < partCount; ++k) {
                if (parts[k].first < 0)
                    gd += outS * parts[k].second;
                else
                    gradient[size_t(parts[k].first)] += outS * parts[k].second;
            }
            // Recall itself depends on s and w20, which adds a second path to both. dr stays 0 on
            // the same-day and floor branches, where r plays no part.
            if (dr != 0) {
                gs += outS * dr * r.ds;
                gradient[20] += outS * dr * r.dw20;
            }
        }

        // Good gives c = 0, so w6 gets no share; Again gives 2/9 and Easy -1/9.
        const double c = -double(g - 3) / 9.0;
        const double damped = d + (10.0 - d) * w[6] * c;
        const double reverted = w[7] * (model.easyDifficulty - damped) + damped;
        if (passes(reverted, 1, 10) && outD != 0) {
            const double dDamped = outD * (1 - w[7]);
            gradient[7] += outD * (model.easyDifficulty - damped);
            const double dEasy = outD * w[7];  // easyDifficulty = w4 - exp(3·w5) + 1
            gradient[4] += dEasy;
            gradient[5] += dEasy * -3 * std::exp(3 * w[5]);
            gradient[6] += dDamped * (10.0 - d) * c;
            gd += dDamped * (1 - w[6] * c);
        }
        // A state that had to be clamped does not affect the result locally, so nothing goes back
        // to earlier answers through it.
        return {sPasses ? gs : 0, dPasses ? gd : 0};
    }
};

}  // namespace

double lossAndGradient(const History &h, const std::vector<double> &weight, const Weights &w, Weights &gradient)
{
    const Model model(w);
    // If either vector is empty, the loss is 0 and the gradient stays untouched.
    const size_t count = std::min(weight.size(), h.size());
    if (count == 0)
        return 0;
    // states[i]: the memory after answer i
    std::vector<Model::State> states(count);
    states[0] = model.first(h[0].grade);
    double loss = 0;
    for (size_t i = 1; i < count; ++i) {
        if (weight[i] > 0)
            loss += weight[i] * Model::logLoss(model.recall(h[i].days, states[i - 1].s), h[i].grade > 1);
        // The state after the last answer is not computed, since no answer is predicted from it.
        if (i + 1 < count)
            states[i] = model.next(states[i - 1], h[i].days, h[i].grade);
    }

    const double ln09 = std::log(0.9);
    // The third value follows from factor + 1 = exp(-ln 0.9 / w20), differentiated by w20.
    Backward back{w, model, (model.factor + 1.0) * ln09 / (w[20] * w[20]), gradient};
    double gs = 0;  // adjoints of the state after the answer being taken back
    double gd = 0;
    // At the end of each turn gs and gd belong to states[i - 1]. Later losses are taken back
    // through answer i first, then answer i's own loss is added, as it is predicted from that same
    // state. Stopping at 1 also keeps the unsigned index from wrapping.
    for (size_t i = count - 1; i >= 1; --i) {
        if (i + 1 < count) {
            const Model::State in = back.next(states[i - 1], h[i].days, h[i].grade, gs, gd);
            gs = in.s;
            gd = in.d;
        } else {
            gs = 0;
            gd = 0;
        }
        if (weight[i] > 0) {
            const Recall r = back.recall(h[i].days, states[i - 1].s);
            const bool recalled = h[i].grade > 1;
            if (passes(r.r, 1e-7, 1 - 1e-7)) {
                // The derivative of -ln(r) or -ln(1 - r). At r = 0.8 and weight 1 it is -1.25 if
                // recalled and 5 if forgotten.
                const double dLoss = weight[i] * (recalled ? -1 / r.r : 1 / (1 - r.r));
                gs += dLoss * r.ds;
                gradient[20] += dLoss * r.dw20;
            }
        }
    }
    // What is left belongs to the first state, which depends on the weights alone: stability on
    // w[g - 1], difficulty on w4 and w5. The grade serves as an index, so it must be 1 to 4.
    const int g = h[0].grade;
    if (passes(w[size_t(g - 1)], Model::minimumStability, Model::maximumStability))
        gradient[size_t(g - 1)] += gs;
    if (passes(model.firstDifficulty(g), 1, 10)) {
        gradient[4] += gd;
        gradient[5] += gd * -double(g - 1) * std::exp(w[5] * double(g - 1));
    }
    return loss;
}

}  // namespace Fsrs
