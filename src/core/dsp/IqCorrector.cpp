#include "core/dsp/IqCorrector.h"

#include <cmath>
#include <cstdlib>

#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {

void IqCorrector::reset() {
    mode = {0, 0};
    gain = {32767, 32767};
    integrator = {kBalance, kBalance};
    sums = {};
}

bool IqCorrector::process(std::int16_t* i, std::int16_t* q, std::uint32_t count, bool restart, bool enable) {
    if (restart) {
        reset();
    }
    if (!enable) {
        return false;
    }
    IqStats stats;
    kernels()->iqCorrect(i, q, count, mode.data(), gain.data(), &stats);
    if (count != 0) {
        sums[0] += static_cast<float>(stats.absI0);
        sums[1] += static_cast<float>(stats.absI1);
        sums[2] += static_cast<float>(stats.absQ0);
        sums[3] += static_cast<float>(stats.absQ1);
    }
    updateStage(0);
    updateStage(1);
    return true;
}

void IqCorrector::updateStage(int stage) {
    const float d = sums[stage] - sums[stage + 2];
    // Truncated toward zero and not negative: d above -1. NaN counts as negative.
    const bool iLarger = d > -1.0f && d < 2147483648.0f;
    std::int32_t v = 0;
    if (iLarger) {
        v = integrator[stage] + step;
        if (v > kFullRange) {
            v = kFullRange;
        }
    } else {
        v = integrator[stage] - step;
        if (v < 0) {
            v = 0;
        }
    }
    integrator[stage] = v;
    const std::int32_t deviation = v - kBalance;
    if (std::abs(deviation) < deadBand) {
        // The gain keeps its old value here; leaving the dead band sets it again.
        mode[stage] = 0;
    } else if (v > 32767) {
        mode[stage] = 1;
        gain[stage] = kFullRange - v == kBalance ? 32767 : kFullRange - v;
    } else {
        mode[stage] = 2;
        gain[stage] = v;
    }
    sums[stage] = 0.0f;
    sums[stage + 2] = 0.0f;
}

}  // namespace zovizid::dsp
