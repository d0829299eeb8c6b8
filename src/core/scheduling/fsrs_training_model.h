#pragma once

#include "core/scheduling/dual.h"

#include <algorithm>
#include <array>

namespace Fsrs {

// The memory model as fitted: the scheduler's formulas without its rounding, over
// double or Dual so that one text gives both the loss and its gradient. Values
// clamped to a bound pass no gradient, as in the reference trainer.
template<class T>
struct TrainingModel {
    static constexpr double minimumStability = 0.001;
    static constexpr double maximumStability = 36500;

    struct State {
        T s;
        T d;
    };

    explicit TrainingModel(const std::array<T, 21> &weights)
        : w(weights), decay(-w[20]), factor(exp(std::log(0.9) / decay) - 1.0), easyDifficulty(firstDifficulty(4)),
          lapseFloorDivisor(exp(w[17] * w[18]))
    {
    }

    const std::array<T, 21> &w;
    T decay;
    T factor;
    T easyDifficulty;
    T lapseFloorDivisor;

    static T bound(const T &x, double low, double high)
    {
        if (value(x) < low)
            return T(low);
        if (value(x) > high)
            return T(high);
        return x;
    }

    T recall(double days, const T &s) const { return pow(days / s * factor + 1.0, decay); }

    T firstDifficulty(int g) const { return w[4] - exp(w[5] * double(g - 1)) + 1.0; }

    State first(int g) const
    {
        return {bound(w[g - 1], minimumStability, maximumStability), bound(firstDifficulty(g), 1, 10)};
    }

    State next(const State &state, int days, int g) const
    {
        const T s = bound(state.s, minimumStability, maximumStability);
        const T d = bound(state.d, 1, 10);
        T nextS;
        if (days == 0) {
            const T raw = exp(w[17] * (w[18] + double(g - 3))) * pow(s, -w[19]);
            nextS = g >= 2 && value(raw) < 1 ? s : s * raw;
        } else if (g == 1) {
            const T r = recall(days, s);
            const T floor = s / lapseFloorDivisor;
            const T raw = w[11] * pow(d, -w[12]) * (pow(s + 1.0, w[13]) - 1.0) * exp((1.0 - r) * w[14]);
            nextS = value(floor) < value(raw) ? floor : raw;
        } else {
            const T r = recall(days, s);
            T gain = exp(w[8]) * (11.0 - d) * pow(s, -w[9]) * (exp((1.0 - r) * w[10]) - 1.0);
            if (g == 2)
                gain = gain * w[15];
            else if (g == 4)
                gain = gain * w[16];
            nextS = s * (gain + 1.0);
        }
        const T damped = d + (10.0 - d) * (-w[6] * double(g - 3)) / 9.0;
        const T reverted = w[7] * (easyDifficulty - damped) + damped;
        return {bound(nextS, minimumStability, maximumStability), bound(reverted, 1, 10)};
    }

    // Log loss of one answer predicted with the chance of recall given.
    static T logLoss(const T &r, bool recalled)
    {
        const T p = bound(r, 1e-7, 1 - 1e-7);
        return recalled ? -log(p) : -log(1.0 - p);
    }
};

}  // namespace Fsrs
