#include "core/device/rspdx/HdrShifter.h"

#include <algorithm>
#include <numbers>

#include "core/device/rspdx/HdrHistory.h"
#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrTaps.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::device::rspdx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Past the block: the 16-bit filter reads one input beyond an odd filter's
// last output, and vector loads need no end checks.
constexpr uint32_t kSlack = 16;

template <typename T>
void ensure(std::vector<T>& v, size_t n) {
    if (v.size() < n) v.resize(n);
}

// Moves the newest `history` values (ending at history + added) to the front.
template <typename T>
void keepTail(std::vector<T>& v, uint32_t history, uint32_t added) {
    std::copy(v.begin() + added, v.begin() + added + history, v.begin());
}

}  // namespace

HdrShifter::HdrShifter()
    : mixedI_(kMixedHistory, 0),
      mixedQ_(kMixedHistory, 0),
      mixed16I_(kMixedHistory, 0),
      mixed16Q_(kMixedHistory, 0),
      firstI_(kFirstStageHistory, 0),
      firstQ_(kFirstStageHistory, 0),
      first16I_(kFirstStageHistory, 0),
      first16Q_(kFirstStageHistory, 0) {}

void HdrShifter::reset(int32_t frequencyHz, double rateHz) {
    std::fill_n(mixedI_.begin(), kMixedHistory, 0);
    std::fill_n(mixedQ_.begin(), kMixedHistory, 0);
    std::fill_n(mixed16I_.begin(), kMixedHistory, 0);
    std::fill_n(mixed16Q_.begin(), kMixedHistory, 0);
    std::fill_n(firstI_.begin(), kFirstStageHistory, 0);
    std::fill_n(firstQ_.begin(), kFirstStageHistory, 0);
    std::fill_n(first16I_.begin(), kFirstStageHistory, 0);
    std::fill_n(first16Q_.begin(), kFirstStageHistory, 0);
    first16History_ = true;
    // The converter's real rate: an oscillator assuming 8 MHz would leave the
    // signal off centre at any other rate.
    oscillator_.reset(rateHz > 0.0 ? frequencyHz * kTwoPi / rateHz : 0.0);
}

uint32_t HdrShifter::process(const int16_t* in, uint32_t count, int32_t bandwidth, int16_t* iOut,
                             int16_t* qOut) {
    if (count == 0) return 0;
    ensure(cos_, count);
    ensure(minusSin_, count);
    oscillator_.fill(cos_.data(), minusSin_.data(), count);
    const uint32_t half = count / 2;
    const uint32_t outputs = count / 4;
    ensure(firstI_, kFirstStageHistory + half + kSlack);
    ensure(firstQ_, kFirstStageHistory + half + kSlack);
    // Outputs saturated: a wrapped sample would turn a loud signal into
    // full-scale noise. The input has been mixed before they are written,
    // so they may overwrite it.
    const bool wide = hdrWideKernels();
    if (wide && mixAndFirstStage16(in, count)) {
        const HdrFullTaps& taps = hdrSecondStageTaps(bandwidth);
        hdrFirDecimate2Saturated(first16I_.data(), outputs, taps.taps, taps.count, iOut);
        hdrFirDecimate2Saturated(first16Q_.data(), outputs, taps.taps, taps.count, qOut);
        keepTail(first16I_, kFirstStageHistory, half);
        keepTail(first16Q_, kFirstStageHistory, half);
        first16History_ = true;
    } else {
        if (!wide) mixAndFirstStage(in, count);
        secondStage(outputs, bandwidth);
        const dsp::KernelSet* k = dsp::kernels();
        k->narrow(outI_.data(), outputs, iOut);
        k->narrow(outQ_.data(), outputs, qOut);
        first16History_ = false;
    }
    keepTail(firstI_, kFirstStageHistory, half);
    keepTail(firstQ_, kFirstStageHistory, half);
    return outputs;
}

void HdrShifter::mixAndFirstStage(const int16_t* in, uint32_t count) {
    const dsp::KernelSet* k = dsp::kernels();
    ensure(mixedI_, kMixedHistory + count);
    ensure(mixedQ_, kMixedHistory + count);
    k->mixTable(in, count, cos_.data(), count, 0, mixedI_.data() + kMixedHistory);
    k->mixTable(in, count, minusSin_.data(), count, 0, mixedQ_.data() + kMixedHistory);
    // Mixed samples are within 16 bits: the first stage's 32-bit sums are exact.
    const uint32_t half = count / 2;
    k->firDecimate(mixedI_.data() + kMixedHistory, half, 2, kHdrFirstStage, kHdrFirstStageTaps, 15,
                   firstI_.data() + kFirstStageHistory);
    k->firDecimate(mixedQ_.data() + kMixedHistory, half, 2, kHdrFirstStage, kHdrFirstStageTaps, 15,
                   firstQ_.data() + kFirstStageHistory);
    keepTail(mixedI_, kMixedHistory, count);
    keepTail(mixedQ_, kMixedHistory, count);
    // The 16-bit steps continue from the same history.
    hdrCopyHistory(mixedI_.data(), kMixedHistory, mixed16I_.data());
    hdrCopyHistory(mixedQ_.data(), kMixedHistory, mixed16Q_.data());
}

void HdrShifter::secondStage(uint32_t outputs, int32_t bandwidth) {
    // The second stage's sums stay within 32 bits for any input: the two
    // stages' combined tap magnitudes times full scale are below 2^31.
    const dsp::KernelSet* k = dsp::kernels();
    const HdrFullTaps& taps = hdrSecondStageTaps(bandwidth);
    ensure(outI_, outputs);
    ensure(outQ_, outputs);
    k->firDecimate(firstI_.data() + kFirstStageHistory, outputs, 2, taps.taps, taps.count, 15, outI_.data());
    k->firDecimate(firstQ_.data() + kFirstStageHistory, outputs, 2, taps.taps, taps.count, 15, outQ_.data());
}

bool HdrShifter::mixAndFirstStage16(const int16_t* in, uint32_t count) {
    ensure(mixed16I_, kMixedHistory + count + kSlack);
    ensure(mixed16Q_, kMixedHistory + count + kSlack);
    hdrMix16(in, count, cos_.data(), mixed16I_.data() + kMixedHistory);
    hdrMix16(in, count, minusSin_.data(), mixed16Q_.data() + kMixedHistory);
    const uint32_t half = count / 2;
    ensure(first16I_, kFirstStageHistory + half + kSlack);
    ensure(first16Q_, kFirstStageHistory + half + kSlack);
    // Both planes run whatever the first found: the 32-bit outputs are the state.
    const bool iFits = hdrFirDecimate2Narrowed(mixed16I_.data(), half, kHdrFirstStage, kHdrFirstStageTaps,
                                               firstI_.data() + kFirstStageHistory,
                                               first16I_.data() + kFirstStageHistory);
    const bool qFits = hdrFirDecimate2Narrowed(mixed16Q_.data(), half, kHdrFirstStage, kHdrFirstStageTaps,
                                               firstQ_.data() + kFirstStageHistory,
                                               first16Q_.data() + kFirstStageHistory);
    keepTail(mixed16I_, kMixedHistory, count);
    keepTail(mixed16Q_, kMixedHistory, count);
    // The 32-bit steps continue from the same history.
    hdrCopyHistory(mixed16I_.data(), kMixedHistory, mixedI_.data());
    hdrCopyHistory(mixed16Q_.data(), kMixedHistory, mixedQ_.data());
    if (!iFits || !qFits) return false;
    // A history left by the 32-bit steps, or holding a value beyond 16 bits.
    if (!first16History_) {
        return hdrNarrowExact(firstI_.data(), kFirstStageHistory, first16I_.data()) &&
               hdrNarrowExact(firstQ_.data(), kFirstStageHistory, first16Q_.data());
    }
    return true;
}

}  // namespace zovizid::device::rspdx
