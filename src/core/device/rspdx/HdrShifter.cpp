#include "core/device/rspdx/HdrShifter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/device/rspdx/HdrTaps.h"

namespace zovizid::device::rspdx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

int16_t roundQ15(double v) { return static_cast<int16_t>(std::lround(32767.0 * v)); }

int32_t roundShift(int64_t sum) { return static_cast<int32_t>((sum + 0x4000) >> 15); }

void keepTail(std::vector<int32_t>& v, uint32_t history, uint32_t added) {
    std::copy(v.begin() + added, v.begin() + added + history, v.begin());
}

}  // namespace

HdrShifter::HdrShifter()
    : mixedI(kMixedHistory, 0), mixedQ(kMixedHistory, 0), firstI(kFirstStageHistory, 0),
      firstQ(kFirstStageHistory, 0) {}

void HdrShifter::reset(int32_t frequencyHz, double rateHz) {
    std::fill(mixedI.begin(), mixedI.end(), 0);
    std::fill(mixedQ.begin(), mixedQ.end(), 0);
    std::fill(firstI.begin(), firstI.end(), 0);
    std::fill(firstQ.begin(), firstQ.end(), 0);
    phase = 0.0;
    // The converter's real rate: an oscillator assuming 8 MHz would leave the
    // signal off centre at any other rate.
    step = rateHz > 0.0 ? frequencyHz * kTwoPi / rateHz : 0.0;
}

uint32_t HdrShifter::process(const int16_t* in, uint32_t count, int32_t bandwidth, int16_t* iOut, int16_t* qOut) {
    mixedI.resize(kMixedHistory + count);
    mixedQ.resize(kMixedHistory + count);
    for (uint32_t n = 0; n < count; ++n) {
        const int32_t x = in[n];
        const int32_t c = roundQ15(std::cos(phase));
        const int32_t s = roundQ15(-std::sin(phase));
        mixedI[kMixedHistory + n] = (x * c + 0x4000) >> 15;
        mixedQ[kMixedHistory + n] = (x * s + 0x4000) >> 15;
        phase += step;
        if (phase >= kTwoPi) phase -= kTwoPi;
    }

    const uint32_t half = count / 2;
    firstI.resize(kFirstStageHistory + half);
    firstQ.resize(kFirstStageHistory + half);
    for (uint32_t k = 0; k < half; ++k) {
        int64_t si = 0, sq = 0;
        for (int32_t j = 0; j < kHdrFirstStageTaps; ++j) {
            si += static_cast<int64_t>(kHdrFirstStage[j]) * mixedI[2 * k + j];
            sq += static_cast<int64_t>(kHdrFirstStage[j]) * mixedQ[2 * k + j];
        }
        firstI[kFirstStageHistory + k] = roundShift(si);
        firstQ[kFirstStageHistory + k] = roundShift(sq);
    }
    keepTail(mixedI, kMixedHistory, count);
    keepTail(mixedQ, kMixedHistory, count);
    mixedI.resize(kMixedHistory);
    mixedQ.resize(kMixedHistory);

    const int32_t* row = kHdrSecondStage[hdrBandwidthRow(bandwidth)];
    const uint32_t outputs = count / 4;
    for (uint32_t m = 0; m < outputs; ++m) {
        const int32_t* bi = firstI.data() + 2 * m;
        const int32_t* bq = firstQ.data() + 2 * m;
        int64_t si = 0, sq = 0;
        for (int32_t j = 0; j < kHdrSecondStageHalf; ++j) {
            si += static_cast<int64_t>(row[j]) * (bi[j] + bi[93 - j]);
            sq += static_cast<int64_t>(row[j]) * (bq[j] + bq[93 - j]);
        }
        iOut[m] = static_cast<int16_t>(roundShift(si));
        qOut[m] = static_cast<int16_t>(roundShift(sq));
    }
    keepTail(firstI, kFirstStageHistory, half);
    keepTail(firstQ, kFirstStageHistory, half);
    firstI.resize(kFirstStageHistory);
    firstQ.resize(kFirstStageHistory);
    return outputs;
}

}  // namespace zovizid::device::rspdx
