#include "core/dsp/LowIf.h"

#include <algorithm>
#include <cmath>

#include "core/dsp/FilterTaps.h"
#include "core/dsp/KernelReference.h"
#include "core/dsp/KernelSet.h"
#include "core/dsp/MixTables.h"

namespace zovizid::dsp {

namespace {

constexpr std::uint32_t kFirShift = 15;

void setConversion(LowIfPlan& plan, std::uint8_t kind, std::uint32_t shift, std::uint32_t divisor) {
    plan.kind = kind;
    plan.shift = shift;
    plan.divisor = divisor;
    plan.downconvert = true;
}

// Both converting rows mix at exactly a quarter of the rate: 8192 kHz / 4 = 2048 kHz, which is
// also the complex output rate of kind 3.
void planIf2048(LowIfPlan& plan, std::int32_t bandwidthKHz, std::int64_t fs) {
    plan.ifHz = 2048000.0;
    if (fs == 8192000 && bandwidthKHz == 1536) {
        setConversion(plan, 3, 2, 1);
    } else if (fs == 8000000 && (bandwidthKHz == 1536 || bandwidthKHz == 5000)) {
        // At 8 MHz the IF is mixed as 2 MHz, a quarter of the rate.
        setConversion(plan, 3, 2, 1);
        plan.ifHz = 2000000.0;
        plan.adsbCapable = true;
    } else {
        plan.realOnly = true;
    }
}

void planIf1620(LowIfPlan& plan, std::int32_t bandwidthKHz, std::int64_t fs) {
    plan.ifHz = 1620000.0;
    if (fs == 6000000 && bandwidthKHz <= 1536) {
        // Mixes at 79/300 of 6 MHz, which is 1580 kHz, and dividing by 3 leaves 2 MHz. ifHz has to
        // agree with the mix300 table.
        setConversion(plan, 2, 0, 3);
        plan.ifHz = 1580000.0;
    } else {
        plan.realOnly = true;
    }
}

void planIf450(LowIfPlan& plan, std::int32_t bandwidthKHz, std::int64_t fs) {
    plan.ifHz = 450000.0;
    if (fs == 2000000 && bandwidthKHz <= 300) {
        setConversion(plan, 3, 2, 1);
    } else if (fs == 2000000 && bandwidthKHz == 600) {
        setConversion(plan, 1, 1, 1);
    } else {
        plan.realOnly = true;
    }
}

// The rate rounded to the nearest Hz; a rate beyond any receiver's reach
// matches no row of the plan.
// Filtered values v times 1, j, -1, -j by their index modulo 4: whole groups
// of four as the scalar kernel set mixes, a part-group (count is a multiple
// of 4 in the pipeline) one by one.
void mixQuarterWide(const std::int32_t* v, std::uint32_t count, std::int32_t* re, std::int32_t* im) {
    for (std::uint32_t k = ref::mixQuarterGroups(v, count, re, im); k < count; ++k) {
        const std::uint32_t phase = k & 3u;
        const std::int32_t value = phase >= 2 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(v[k])) : v[k];
        re[k] = (phase & 1u) == 0 ? value : 0;
        im[k] = (phase & 1u) == 1 ? value : 0;
    }
}

std::int64_t rateHz(double rateMHz) {
    const double hz = rateMHz * 1000000.0 + 0.5;
    // Written so that NaN fails the test too, since the cast below would be undefined for NaN or a
    // huge value. For 2.0 the sum is 2000000.5, which truncates to 2000000.
    if (!(hz >= 0.0 && hz < 1e15)) {
        return -1;
    }
    return static_cast<std::int64_t>(hz);
}

}  // namespace

void lowIfPlan(std::int32_t bandwidthKHz, std::int32_t ifKHz, double rateMHz, LowIfPlan& plan) {
    plan = LowIfPlan{};
    plan.enabled = ifKHz != 0;
    plan.ifKHz = static_cast<std::uint32_t>(ifKHz);
    const std::int64_t fs = rateHz(rateMHz);
    switch (ifKHz) {
        case 0: break;
        case 2048: planIf2048(plan, bandwidthKHz, fs); break;
        case 1620: planIf1620(plan, bandwidthKHz, fs); break;
        case 450: planIf450(plan, bandwidthKHz, fs); break;
        default: plan.realOnly = true; break;
    }
}

// The lengths let both the conversion and a later decimation come out even. With kind 2 and factor
// 32, 24 packets of 504 are 12096 samples, a third is 4032, and 4032 / 32 = 126. Kind 3 reduces by
// 4, so 32 packets give 16128 / 4 / 32 = 126. A factor outside the switch gets the plain length.
std::uint32_t blockPackets(const LowIfPlan& plan, bool decimationEnable, std::uint8_t decimationFactor) {
    struct Candidates {
        std::uint32_t plain, factor32, factor2to16;
    };
    Candidates c{4, 8, 4};
    if (plan.downconvert) {
        c = plan.kind == 2 ? Candidates{3, 24, 12} : Candidates{4, 32, 16};
    }
    if (decimationEnable) {
        switch (decimationFactor) {
            case 2:
            case 4:
            case 8:
            case 16: return c.factor2to16;
            case 32: return c.factor32;
            default: break;
        }
    }
    return c.plain;
}

void HistoryBuffer::configure(std::uint32_t taps, std::uint32_t capacity) {
    // The first new sample needs taps - 1 older ones; taps must be at least 1, or the unsigned
    // subtraction wraps.
    history = taps - 1;
    data.assign(static_cast<std::size_t>(history) + capacity, 0);
}

void HistoryBuffer::clearHistory() { std::fill_n(data.begin(), std::min<std::size_t>(history, data.size()), 0); }

void HistoryBuffer::release() {
    data.clear();
    data.shrink_to_fit();
}

// Output k is the filter at new sample k * stride, so 1512 samples at stride 3 give 504 outputs.
// No stride phase is kept between calls: count must be a multiple of stride, or the output spacing
// breaks at the block border.
std::uint32_t HistoryBuffer::decimate(std::uint32_t count, std::uint32_t stride, const std::int32_t* taps,
                                      std::uint32_t tapCount, std::int32_t* out) {
    const std::uint32_t outputs = (count + stride - 1) / stride;
    kernels()->firDecimateKept(fresh(), outputs, stride, taps, tapCount, kFirShift, out, terms);
    // The tail may move to the front only after the filter has read the old history; the next call
    // relies on finding it there.
    std::copy_n(data.begin() + count, history, data.begin());
    return outputs;
}

std::uint32_t HistoryBuffer::filterByPhases(std::uint32_t count, const std::int32_t* taps, std::uint32_t tapCount,
                                            std::int32_t* out, std::int32_t* even, std::int32_t* odd) {
    if (count % 2 != 0) {
        return decimate(count, 1, taps, tapCount, out);
    }
    const std::uint32_t half = count / 2;
    const KernelSet* set = kernels();
    set->firDecimateKept(fresh(), half, 2, taps, tapCount, kFirShift, even, terms);
    // Starting one sample later yields outputs 1, 3, 5 and so on. Both passes must finish before
    // the copy below overwrites the front of the line.
    set->firDecimateKept(fresh() + 1, half, 2, taps, tapCount, kFirShift, odd, oddTerms);
    for (std::uint32_t k = 0; k < half; ++k) {
        out[2 * k] = even[k];
        out[2 * k + 1] = odd[k];
    }
    std::copy_n(data.begin() + count, history, data.begin());
    return count;
}

Downconverter::Downconverter() {
    constexpr std::uint32_t kHalfCapacity = kMaxSamples / 2;
    mixI.configure(taps::kHalf23.size(), kMaxSamples);
    mixQ.configure(taps::kHalf23.size(), kMaxSamples);
    halfI.configure(taps::kQuarter51.size(), kHalfCapacity);
    halfQ.configure(taps::kQuarter51.size(), kHalfCapacity);
    thirdI.configure(taps::kThird58.size(), kMaxSamples);
    thirdQ.configure(taps::kThird58.size(), kMaxSamples);
    adsbI.configure(taps::kAdsbLow51.size(), kMaxSamples);
    adsbQ.configure(taps::kAdsbLow51.size(), kMaxSamples);
    // adsbBandPass also runs kAdsbBand3 through this line, so that set must not be longer than
    // kAdsbBand2.
    adsbReal.configure(taps::kAdsbBand2.size(), kMaxSamples);
    adsbMixI.configure(taps::kHalf23.size(), kMaxSamples);
    adsbMixQ.configure(taps::kHalf23.size(), kMaxSamples);
    outI.assign(kMaxSamples, 0);
    outQ.assign(kMaxSamples, 0);
    evenOut.assign(kMaxSamples / 2, 0);
    oddOut.assign(kMaxSamples / 2, 0);
}

void Downconverter::releaseBuffers() {
    for (HistoryBuffer* b : {&mixI, &mixQ, &halfI, &halfQ, &thirdI, &thirdQ, &adsbI, &adsbQ, &adsbReal, &adsbMixI,
                             &adsbMixQ}) {
        b->release();
    }
    for (std::vector<std::int32_t>* v : {&outI, &outQ, &evenOut, &oddOut}) {
        v->clear();
        v->shrink_to_fit();
    }
}

void Downconverter::reset() {
    clearMixHistories();
    thirdI.clearHistory();
    thirdQ.clearHistory();
    phase40 = 0;
    phase300I = 0;
    phase300Q = 75;
}

void Downconverter::clearMixHistories() {
    for (HistoryBuffer* b : {&mixI, &mixQ, &halfI, &halfQ, &adsbI, &adsbQ, &adsbReal, &adsbMixI, &adsbMixQ}) {
        b->clearHistory();
    }
}

// Works in place: i is both input and output, and a plan without conversion returns count with the
// planes untouched. A restart clears only the state of the chosen branch: the third-rate lines and
// their phases for kind 2, the other lines and phase40 otherwise.
std::uint32_t Downconverter::process(const LowIfPlan& plan, std::int16_t* i, std::int16_t* q, std::uint32_t count,
                                     bool restart, std::int32_t adsbMode) {
    if (!plan.downconvert || plan.kind == 0) {
        return count;
    }
    if (plan.kind == 2) {
        return divideByThree(i, q, count, restart);
    }
    if (restart) {
        clearMixHistories();
        phase40 = 0;
    }
    if (plan.adsbCapable && adsbMode == 1) {
        return adsbLowPass(i, q, count);
    }
    if (plan.adsbCapable && adsbMode > 1) {
        return adsbBandPass(i, q, count, adsbMode);
    }
    return mixAndHalve(plan, i, q, count);
}

std::uint32_t Downconverter::divideByThree(std::int16_t* i, std::int16_t* q, std::uint32_t count, bool restart) {
    if (restart) {
        thirdI.clearHistory();
        thirdQ.clearHistory();
        phase300I = 0;
        phase300Q = 75;
    }
    const KernelSet* set = kernels();
    const std::int32_t* table = mixTables().mix300.data();
    const auto len = static_cast<std::uint32_t>(mixTables().mix300.size());
    // Both mixes must read i before narrow() overwrites it. The returned phase is where the next
    // block continues, which keeps the oscillator continuous across blocks.
    phase300I = set->mixTable(i, count, table, len, phase300I, thirdI.fresh());
    phase300Q = set->mixTable(i, count, table, len, phase300Q, thirdQ.fresh());
    const std::uint32_t n = thirdI.decimate(count, 3, taps::kThird58.data(), taps::kThird58.size(), outI.data());
    thirdQ.decimate(count, 3, taps::kThird58.data(), taps::kThird58.size(), outQ.data());
    set->narrow(outI.data(), n, i);
    set->narrow(outQ.data(), n, q);
    return n;
}

std::uint32_t Downconverter::adsbLowPass(std::int16_t* i, std::int16_t* q, std::uint32_t count) {
    const KernelSet* set = kernels();
    set->mixQuarter(i, count, adsbI.fresh(), adsbQ.fresh());
    // Every other mixed sample is zero: I's odd ones, Q's even ones.
    const auto& low = taps::kAdsbLow51;
    adsbI.filterByPhases(count, low.data(), low.size(), outI.data(), evenOut.data(), oddOut.data());
    adsbQ.filterByPhases(count, low.data(), low.size(), outQ.data(), evenOut.data(), oddOut.data());
    set->narrow(outI.data(), count, i);
    set->narrow(outQ.data(), count, q);
    return count;
}

// Filters the real signal at the IF, then mixes it to zero and filters again, all at stride 1 so
// that the rate stays. The mixer takes 32-bit filter outputs, hence mixQuarterWide. A mode other
// than 2 selects kAdsbBand3.
std::uint32_t Downconverter::adsbBandPass(std::int16_t* i, std::int16_t* q, std::uint32_t count,
                                          std::int32_t adsbMode) {
    const KernelSet* set = kernels();
    std::copy_n(i, count, adsbReal.fresh());
    const auto& band = adsbMode == 2 ? taps::kAdsbBand2 : taps::kAdsbBand3;
    adsbReal.decimate(count, 1, band.data(), band.size(), outI.data());
    mixQuarterWide(outI.data(), count, adsbMixI.fresh(), adsbMixQ.fresh());
    adsbMixI.decimate(count, 1, taps::kHalf23.data(), taps::kHalf23.size(), outI.data());
    adsbMixQ.decimate(count, 1, taps::kHalf23.data(), taps::kHalf23.size(), outQ.data());
    set->narrow(outI.data(), count, i);
    set->narrow(outQ.data(), count, q);
    return count;
}

std::uint32_t Downconverter::mixAndHalve(const LowIfPlan& plan, std::int16_t* i, std::int16_t* q,
                                         std::uint32_t count) {
    const KernelSet* set = kernels();
    // This IF is mixed at a quarter of the rate, which needs no stored phase: count is a multiple
    // of 4, so each block starts again at factor 1.
    if (plan.ifKHz == 2048) {
        set->mixQuarter(i, count, mixI.fresh(), mixQ.fresh());
    } else {
        const MixTables& t = mixTables();
        const auto len = static_cast<std::uint32_t>(t.cos40.size());
        set->mixTable(i, count, t.cos40.data(), len, phase40, mixI.fresh());
        set->mixTable(i, count, t.sin40.data(), len, phase40, mixQ.fresh());
        // Advanced once, after cosine and sine have both read from the same phase. A block of 2016
        // samples moves it from 0 to 2016 % 40 = 16.
        phase40 = (phase40 + count) % len;
    }
    if (plan.kind == 1) {
        const std::uint32_t n = mixI.decimate(count, 2, taps::kHalf23.data(), taps::kHalf23.size(), outI.data());
        mixQ.decimate(count, 2, taps::kHalf23.data(), taps::kHalf23.size(), outQ.data());
        set->narrow(outI.data(), n, i);
        set->narrow(outQ.data(), n, q);
        return n;
    }
    // Kind 3 halves twice: 2016 samples become 1008 in the half-rate lines, then 504 outputs.
    // Writing to halfI.fresh() places them right behind the history that the second filter needs.
    const std::uint32_t half = mixI.decimate(count, 2, taps::kHalf23.data(), taps::kHalf23.size(), halfI.fresh());
    mixQ.decimate(count, 2, taps::kHalf23.data(), taps::kHalf23.size(), halfQ.fresh());
    const std::uint32_t n =
        halfI.decimate(half, 2, taps::kQuarter51.data(), taps::kQuarter51.size(), outI.data());
    halfQ.decimate(half, 2, taps::kQuarter51.data(), taps::kQuarter51.size(), outQ.data());
    set->narrow(outI.data(), n, i);
    set->narrow(outQ.data(), n, q);
    return n;
}

}  // namespace zovizid::dsp
