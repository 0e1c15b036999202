/*
 * Turns a block's mean power into a dB figure and drives a small state machine that reports
 * overload and recovery. measure() passes the power to update(), which counts strong blocks and
 * holds a report until ack is set. Counters and flags persist between calls, so blocks must arrive
 * in stream order.
 */
#include "core/dsp/OverloadDetector.h"

#include <cmath>

#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {

namespace {

// Beyond this the vector sets' exact sums and the scalar set's double sum
// could part; longer blocks take the scalar set.
constexpr std::uint32_t kExactPowerSamples = 4194304;
constexpr std::int32_t kOverloadBlocks = 6;
constexpr double kStrongDb = -14.0;
constexpr double kWeakDb = -16.0;
constexpr std::int32_t kMaxGr = 59;

}  // namespace

void OverloadDetector::reset() { *this = OverloadDetector{}; }

double OverloadDetector::measure(const std::int16_t* i, const std::int16_t* q, std::uint32_t count, bool single,
                                 const OverloadContext& context, std::int32_t* transition) {
    // 2^22 samples of at most 2 * 2^30 each sum to 2^53, up to which a double holds every integer
    // exactly.
    const KernelSet* set = count > kExactPowerSamples ? scalarKernels() : kernels();
    const auto p = static_cast<double>(set->powerSum(i, q, count, single));
    const double x = p * std::ldexp(1.0, -30) / count;
    std::int32_t result = kNothing;
    double power = kSilentDb;
    // Zero power skips both log10 and update(), so a silent block leaves the counters and a
    // waiting report as they were.
    if (x > 0.0) {
        power = 10.0 * std::log10(x);
        power += power >= 0.0 ? 0.5 : -0.5;
        result = update(context, power);
    }
    if (transition != nullptr) {
        *transition = result;
    }
    return power;
}

std::int32_t OverloadDetector::update(const OverloadContext& context, double powerDb) {
    const bool unmanaged = context.agcMode == 0 || context.lastGr == kMaxGr;
    if ((overloaded || correctedPending) && !ack) {
        if (repeatCounter++ < repeatPeriod) {
            return kNothing;
        }
        repeatCounter = 0;
        return overloaded ? kDetected : kCorrected;
    }
    repeatCounter = 0;
    ack = false;
    overloaded = false;
    correctedPending = false;
    if (powerDb > kStrongDb && (context.force != 0 || unmanaged)) {
        // Equality reports once per run: after an ack the count goes on to 7, 8 and so on without
        // a new report.
        if (++aboveCount == kOverloadBlocks) {
            overloaded = true;
            return kDetected;
        }
        return kNothing;
    }
    // Between the two thresholds the count is held, so a level wavering around -14 dB does not
    // restart it.
    if (powerDb >= kWeakDb && powerDb <= kStrongDb && context.force == 0 && unmanaged) {
        return kNothing;
    }
    if (aboveCount > 4) {
        correctedPending = true;
        aboveCount = 0;
        return kCorrected;
    }
    aboveCount = 0;
    return kNothing;
}

}  // namespace zovizid::dsp
