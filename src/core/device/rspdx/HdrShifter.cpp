#include "core/device/rspdx/HdrShifter.h"

#include <algorithm>
#include <numbers>

#include "core/device/rspdx/HdrTaps.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::device::rspdx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

void keepTail(std::vector<int32_t>& v, uint32_t history, uint32_t added) {
    std::copy(v.begin() + added, v.begin() + added + history, v.begin());
    v.resize(history);
}

}  // namespace

HdrShifter::HdrShifter()
    : mixedI_(kMixedHistory, 0), mixedQ_(kMixedHistory, 0), firstI_(kFirstStageHistory, 0),
      firstQ_(kFirstStageHistory, 0) {}

void HdrShifter::reset(int32_t frequencyHz, double rateHz) {
    std::fill(mixedI_.begin(), mixedI_.end(), 0);
    std::fill(mixedQ_.begin(), mixedQ_.end(), 0);
    std::fill(firstI_.begin(), firstI_.end(), 0);
    std::fill(firstQ_.begin(), firstQ_.end(), 0);
    // The converter's real rate: an oscillator assuming 8 MHz would leave the
    // signal off centre at any other rate.
    oscillator_.reset(rateHz > 0.0 ? frequencyHz * kTwoPi / rateHz : 0.0);
}

uint32_t HdrShifter::process(const int16_t* in, uint32_t count, int32_t bandwidth, int16_t* iOut, int16_t* qOut) {
    if (count == 0) return 0;
    const dsp::KernelSet* k = dsp::kernels();
    cos_.resize(count);
    minusSin_.resize(count);
    oscillator_.fill(cos_.data(), minusSin_.data(), count);
    mixedI_.resize(kMixedHistory + count);
    mixedQ_.resize(kMixedHistory + count);
    k->mixTable(in, count, cos_.data(), count, 0, mixedI_.data() + kMixedHistory);
    k->mixTable(in, count, minusSin_.data(), count, 0, mixedQ_.data() + kMixedHistory);

    // Mixed samples are within 16 bits: the first stage's 32-bit sums are exact.
    const uint32_t half = count / 2;
    firstI_.resize(kFirstStageHistory + half);
    firstQ_.resize(kFirstStageHistory + half);
    k->firDecimate(mixedI_.data() + kMixedHistory, half, 2, kHdrFirstStage, kHdrFirstStageTaps, 15,
                   firstI_.data() + kFirstStageHistory);
    k->firDecimate(mixedQ_.data() + kMixedHistory, half, 2, kHdrFirstStage, kHdrFirstStageTaps, 15,
                   firstQ_.data() + kFirstStageHistory);
    keepTail(mixedI_, kMixedHistory, count);
    keepTail(mixedQ_, kMixedHistory, count);

    // The second stage's sums stay within 32 bits for any input: the two
    // stages' combined tap magnitudes times full scale are below 2^31.
    const uint32_t outputs = count / 4;
    const HdrFullTaps& taps = hdrSecondStageTaps(bandwidth);
    outI_.resize(outputs);
    outQ_.resize(outputs);
    k->firDecimate(firstI_.data() + kFirstStageHistory, outputs, 2, taps.taps, taps.count, 15, outI_.data());
    k->firDecimate(firstQ_.data() + kFirstStageHistory, outputs, 2, taps.taps, taps.count, 15, outQ_.data());
    keepTail(firstI_, kFirstStageHistory, half);
    keepTail(firstQ_, kFirstStageHistory, half);
    // Saturated: a wrapped sample would turn a loud signal into full-scale noise.
    k->narrow(outI_.data(), outputs, iOut);
    k->narrow(outQ_.data(), outputs, qOut);
    return outputs;
}

}  // namespace zovizid::device::rspdx
