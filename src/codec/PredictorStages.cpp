/*
 * Predicts each value, or each I/Q frame, from the inputs just before it and hands back the
 * prediction error, nudging the weights by the signs of that error and of the history. A step runs
 * in a fixed order: predict with the old weights, adapt them, then append the input. A decoder can
 * repeat this exactly, since the prediction needs nothing from the value being coded. Weights,
 * history and write index carry over between calls, so values must arrive in stream order.
 */
#include "codec/PredictorStages.h"

#include <cstddef>

#include "codec/PredictorMath.h"

namespace iqpush {

int32_t historyCapacity(int32_t order) {
    return order <= 7 ? 64 : 8 * order;
}

// Starting writeIndex at n puts n zero taps before it, so the first prediction is 0 and the first
// residual equals the input.
MonoStage::MonoStage(int32_t n, uint64_t stepUnits)
    : order(n),
      step(stepUnits),
      weights(static_cast<size_t>(n), 0),
      history(static_cast<size_t>(historyCapacity(n)), 0),
      signs(static_cast<size_t>(historyCapacity(n)), 0),
      writeIndex(n) {}

void MonoStage::append(int64_t x) {
    if (writeIndex == static_cast<int32_t>(history.size())) {
        // The window is at least 8 times the order, so source and destination never overlap. Order
        // 16 has 128 entries and moves 16 of them once per 112 values.
        const int32_t from = writeIndex - order;
        for (int32_t j = 0; j < order; ++j) {
            history[static_cast<size_t>(j)] = history[static_cast<size_t>(from + j)];
            signs[static_cast<size_t>(j)] = signs[static_cast<size_t>(from + j)];
        }
        writeIndex = order;
    }
    history[static_cast<size_t>(writeIndex)] = x;
    signs[static_cast<size_t>(writeIndex)] = signOf(x);
    ++writeIndex;
}

int64_t MonoStage::step1(int64_t x) {
    const int64_t* h = history.data() + (writeIndex - order);
    const int64_t* sg = signs.data() + (writeIndex - order);
    int64_t* w = weights.data();
    int64_t s = 0;
    for (int32_t j = 0; j < order; ++j) {
        s += w[j] * h[j];
    }
    const int64_t e = x - roundPrediction(s);
    // An exact prediction leaves the weights alone, leak included. Otherwise, with weight 65536
    // (1.0), one tap of 100 and x = 103, e is 3 and the weight becomes 65536 + step - 1.
    if (e != 0) {
        const int64_t a = signOf(e) * static_cast<int64_t>(step);
        for (int32_t j = 0; j < order; ++j) {
            const int64_t nw = w[j] + a * sg[j] - leakOf(w[j], 16);
            w[j] = clampFree ? nw : clampWeight(nw);
        }
    }
    append(x);
    return e;
}

StereoStage::StereoStage(int32_t n, uint64_t stepUnits)
    : order(n),
      step(stepUnits),
      weightsRe(static_cast<size_t>(n), 0),
      weightsIm(static_cast<size_t>(n), 0),
      historyI(static_cast<size_t>(historyCapacity(n)), 0),
      historyQ(static_cast<size_t>(historyCapacity(n)), 0),
      signsI(static_cast<size_t>(historyCapacity(n)), 0),
      signsQ(static_cast<size_t>(historyCapacity(n)), 0),
      writeIndex(n) {}

void StereoStage::append(int64_t i, int64_t q) {
    if (writeIndex == static_cast<int32_t>(historyI.size())) {
        const int32_t from = writeIndex - order;
        for (int32_t j = 0; j < order; ++j) {
            const auto dst = static_cast<size_t>(j);
            const auto src = static_cast<size_t>(from + j);
            historyI[dst] = historyI[src];
            historyQ[dst] = historyQ[src];
            signsI[dst] = signsI[src];
            signsQ[dst] = signsQ[src];
        }
        writeIndex = order;
    }
    const auto at = static_cast<size_t>(writeIndex);
    historyI[at] = i;
    historyQ[at] = q;
    signsI[at] = signOf(i);
    signsQ[at] = signOf(q);
    ++writeIndex;
}

void StereoStage::step1(int64_t& i, int64_t& q) {
    const auto base = static_cast<size_t>(writeIndex - order);
    const int64_t* hI = historyI.data() + base;
    const int64_t* hQ = historyQ.data() + base;
    const int64_t* sI = signsI.data() + base;
    const int64_t* sQ = signsQ.data() + base;
    int64_t* wR = weightsRe.data();
    int64_t* wI = weightsIm.data();
    int64_t accI = 0;
    int64_t accQ = 0;
    for (int32_t j = 0; j < order; ++j) {
        // Real and imaginary parts of the complex product (wR + j wI)(hI + j hQ), summed over the
        // taps.
        accI += wR[j] * hI[j] - wI[j] * hQ[j];
        accQ += wR[j] * hQ[j] + wI[j] * hI[j];
    }
    const int64_t eI = i - roundPrediction(accI);
    const int64_t eQ = q - roundPrediction(accQ);
    // One nonzero part is enough to adapt and leak both weight sets. With eI = 5, eQ = 0 and tap
    // signs +1, -1, both parts gain step before the leak.
    if (eI != 0 || eQ != 0) {
        // w += step * csgn(e) * conj(csgn(h)), leaking 1/16384 per update.
        const int64_t aI = signOf(eI) * static_cast<int64_t>(step);
        const int64_t aQ = signOf(eQ) * static_cast<int64_t>(step);
        for (int32_t j = 0; j < order; ++j) {
            const int64_t nR = wR[j] + aI * sI[j] + aQ * sQ[j] - leakOf(wR[j], 14);
            const int64_t nI = wI[j] + aQ * sI[j] - aI * sQ[j] - leakOf(wI[j], 14);
            wR[j] = clampFree ? nR : clampWeight(nR);
            wI[j] = clampFree ? nI : clampWeight(nI);
        }
    }
    // The history takes the inputs, so this must come before i and q are overwritten with the
    // residuals.
    append(i, q);
    i = eI;
    q = eQ;
}

}  // namespace iqpush
