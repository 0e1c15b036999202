#include "core/dsp/DcTracker.h"

#include <algorithm>
#include <cmath>

#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {

namespace {

constexpr std::uint32_t kChunk = 256;
constexpr double kSettledSlowdown = 20.0;

// A double to int32 toward zero; out of range and NaN give the most negative value.
std::int32_t truncToInt32(double v) {
    if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<std::int32_t>(v);
    }
    return INT32_MIN;
}

// Out of range and NaN give INT64_MIN, whose low 16 bits are 0.
std::int64_t truncToInt64(double v) {
    if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
        return static_cast<std::int64_t>(v);
    }
    return INT64_MIN;
}

}  // namespace

void DcTracker::setSampleRate(double fsHz) {
    alpha0 = 3000.0 / fsHz;
    period = truncToInt32(fsHz * 64.0 / 2000000.0);
}

void DcTracker::restart() {
    alpha = alpha0;
    settled = false;
    windowCount = 0;
    estI = 0.0;
    estQ = 0.0;
}

bool DcTracker::track(std::int16_t* i, std::int16_t* q, std::uint32_t count, bool reset, bool enable,
                      std::uint32_t packets) {
    // Unlike restart, this keeps the estimates, and it is done even when tracking is disabled.
    if (reset) {
        alpha = alpha0;
        settled = false;
        windowCount = 0;
    }
    if (!enable) {
        return false;
    }
    if (count != 0) {
        if (blockTracking) {
            trackBlock(i, count, estI, alpha, &decays);
            if (q != nullptr) {
                trackBlock(q, count, estQ, alpha, &decays);
            }
        } else {
            kernels()->dcBlock(i, q, count, &estI, &estQ, alpha);
        }
    }
    if (speedUp && !settled) {
        checkSettled(packets);
    }
    return true;
}

void DcTracker::checkSettled(std::uint32_t packets) {
    if (windowCount == 0) {
        snapshot = estI;
    }
    // With a period of 64 and one packet per call, 64 calls count and the 65th compares; unless
    // settled, the next call takes a new snapshot.
    if (windowCount < period) {
        windowCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(windowCount) + packets);
        return;
    }
    windowCount = 0;
    // The movement is taken modulo 65536, as a signed 16-bit value.
    const auto low = static_cast<std::int16_t>(static_cast<std::uint16_t>(truncToInt64(estI - snapshot)));
    const std::int32_t magnitude = std::abs(static_cast<std::int32_t>(low));
    if (magnitude < threshold) {
        settled = true;
        alpha /= kSettledSlowdown;
    }
}

// The initial alpha of -1 matches no coefficient of a positive rate, so the first call computes
// the power.
double DcTracker::Decay::of(double a, std::uint32_t length) {
    if (a != alpha || length != n) {
        alpha = a;
        n = length;
        value = std::pow(1.0 - a, static_cast<double>(length));
    }
    return value;
}

void DcTracker::trackBlock(std::int16_t* samples, std::uint32_t count, double& estimate, double alpha,
                           Decays* decays) {
    const KernelSet* set = kernels();
    Decays local;
    Decays& d = decays != nullptr ? *decays : local;
    const double a = d.chunk.of(alpha, kChunk);
    double e = estimate;
    for (std::uint32_t o = 0; o < count; o += kChunk) {
        const std::uint32_t n = std::min(kChunk, count - o);
        // The offset comes from the estimate before this chunk, held within int16.
        const std::int32_t off = std::clamp(truncToInt32(e), -32768, 32767);
        const auto sum = static_cast<std::int32_t>(set->dcSubtract(samples + o, n, off));
        if (n == kChunk) {
            // Closed form of 256 smoothing steps towards sum / 256: with alpha 0.0015, a is about
            // 0.681, so an estimate of 0 and a mean of 100 give about 31.9.
            e = e * a + (sum / 256.0) * (1.0 - a);
        } else {
            const double p = d.rest.of(alpha, n);
            e = e * p + (static_cast<double>(sum) / n) * (1.0 - p);
        }
    }
    estimate = e;
}

}  // namespace zovizid::dsp
