#include "core/device/rspdx/HdrFilterBank.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "core/device/rspdx/Hdr.h"
#include "core/device/rspdx/HdrHistory.h"
#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrTaps.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::device::rspdx {

namespace {

template <size_t N>
std::array<int32_t, N> toneTable(int32_t cycles) {
    std::array<int32_t, N> t{};
    for (size_t n = 0; n < N; ++n) {
        t[n] = static_cast<int32_t>(
            std::lround(32767.0 * std::cos(2.0 * std::numbers::pi * static_cast<double>(cycles) *
                                           static_cast<double>(n) / static_cast<double>(N))));
    }
    return t;
}

const std::array<int32_t, 400> kTone135 = toneTable<400>(9);
const std::array<int32_t, 240> kTone175 = toneTable<240>(7);
const std::array<int32_t, 300> kTone220 = toneTable<300>(11);
const std::array<int32_t, 24> kTone250 = toneTable<24>(1);
const std::array<int32_t, 300> kTone340 = toneTable<300>(17);
const std::array<int32_t, 240> kTone475 = toneTable<240>(19);
const std::array<int32_t, 500> kTone516 = toneTable<500>(43);
const std::array<int32_t, 16> kTone1125 = toneTable<16>(3);
const std::array<int32_t, 60> kTone1900 = toneTable<60>(19);
const std::array<int32_t, 48> kTone875 = toneTable<48>(7);

}  // namespace

const HdrFilterSet hdrFilterSets[kHdrFilterSets] = {
    {135000, 100, 400, kTone135.data()}, {175000, 180, 240, kTone175.data()},
    {220000, 225, 300, kTone220.data()}, {250000, 6, 24, kTone250.data()},
    {340000, 75, 300, kTone340.data()},  {475000, 180, 240, kTone475.data()},
    {516000, 375, 500, kTone516.data()}, {1125000, 12, 16, kTone1125.data()},
    {1900000, 45, 60, kTone1900.data()}, {0xFFFFFFFFu, 36, 48, kTone875.data()},
};

void hdrOscillator(int32_t frequencyHz, std::vector<int32_t>& cosTable, std::vector<int32_t>& minusSinTable) {
    const int64_t rate = static_cast<int64_t>(HdrFilterBank::kRateHz);
    const int64_t f = ((static_cast<int64_t>(frequencyHz) % rate) + rate) % rate;
    const int64_t g = std::gcd(f, rate);
    const int64_t cycles = f / g;
    const int64_t length = rate / g;
    cosTable.resize(static_cast<size_t>(length));
    minusSinTable.resize(static_cast<size_t>(length));
    for (int64_t n = 0; n < length; ++n) {
        // The same expression as the tabulated tones, so their rows come out alike.
        const double a = 2.0 * std::numbers::pi * static_cast<double>(cycles) * static_cast<double>(n) /
                         static_cast<double>(length);
        cosTable[n] = static_cast<int32_t>(std::lround(32767.0 * std::cos(a)));
    }
    // Minus the sine is the cosine a quarter cycle ahead, where the table
    // has such a position; otherwise it is computed.
    int64_t quarter = -1;
    if (length % 4 == 0) {
        for (int64_t s = 0; s < length && quarter < 0; ++s) {
            if ((cycles * s) % length == length / 4) quarter = s;
        }
    }
    for (int64_t n = 0; n < length; ++n) {
        if (quarter >= 0) {
            minusSinTable[n] = cosTable[(n + quarter) % length];
        } else {
            const double a = 2.0 * std::numbers::pi * static_cast<double>(cycles) * static_cast<double>(n) /
                             static_cast<double>(length);
            minusSinTable[n] = static_cast<int32_t>(std::lround(-32767.0 * std::sin(a)));
        }
    }
}

HdrFilterBank::HdrFilterBank() : mixedI(kHistory, 0), mixedQ(kHistory, 0) {
    select(kHdrDefaultFrequencyHz);
}

void HdrFilterBank::select(int32_t frequencyHz) {
    std::fill(mixedI.begin(), mixedI.end(), 0);
    std::fill(mixedQ.begin(), mixedQ.end(), 0);
    set = -1;
    for (int32_t k = 0; k < kHdrFilterSets - 1; ++k) {
        if (hdrFilterSets[k].frequencyHz == static_cast<uint32_t>(frequencyHz)) set = k;
    }
    iIndex = 0;
    qIndex = 0;
    if (set < 0 && frequencyHz != kHdrDefaultFrequencyHz && frequencyHz >= 0) {
        // A frequency without a row gets a tone of its own: mixing with the
        // 875 kHz default would leave the signal off centre while the
        // receiver reports the frequency asked for.
        hdrOscillator(frequencyHz, oscI, oscQ);
    } else {
        if (set < 0) set = kHdrDefaultSet;
        const HdrFilterSet& s = hdrFilterSets[set];
        oscI.assign(s.table, s.table + s.length);
        oscQ.resize(s.length);
        for (uint64_t n = 0; n < s.length; ++n) oscQ[n] = s.table[(n + s.qStart) % s.length];
    }
    const size_t periods = (kLongTable + oscI.size() - 1) / oscI.size();
    longI_.clear();
    longQ_.clear();
    for (size_t p = 0; p < periods; ++p) {
        longI_.insert(longI_.end(), oscI.begin(), oscI.end());
        longQ_.insert(longQ_.end(), oscQ.begin(), oscQ.end());
    }
}

uint32_t HdrFilterBank::process(const int16_t* in, uint32_t count, int32_t bandwidth, int16_t* iOut,
                                int16_t* qOut) {
    if (count == 0) return 0;
    const uint32_t outputs = (count + 2) / 3;
    if (outI_.size() < outputs) {
        outI_.resize(outputs);
        outQ_.resize(outputs);
    }
    if (hdrWideKernels()) {
        mixAndFilter16(in, count, bandwidth, outputs);
    } else {
        mixAndFilter(in, count, bandwidth, outputs);
    }
    // qIndex mirrors the set's own Q position for whoever reads the state.
    const HdrFilterSet& s = hdrFilterSets[set < 0 ? kHdrDefaultSet : set];
    qIndex = set < 0 ? iIndex : static_cast<int32_t>((iIndex + s.qStart) % s.length);
    // Saturated: a wrapped sample would turn a loud signal into full-scale noise.
    const dsp::KernelSet* k = dsp::kernels();
    k->narrow(outI_.data(), outputs, iOut);
    k->narrow(outQ_.data(), outputs, qOut);
    return outputs;
}

void HdrFilterBank::mixAndFilter(const int16_t* in, uint32_t count, int32_t bandwidth, uint32_t outputs) {
    const dsp::KernelSet* k = dsp::kernels();
    // Mixed in a buffer that only grows, with the state's history in front:
    // growing the state itself for every block refilled it with zeros.
    if (mixed32I_.size() < kHistory + count) {
        mixed32I_.resize(kHistory + count);
        mixed32Q_.resize(kHistory + count);
    }
    std::copy_n(mixedI.begin(), kHistory, mixed32I_.begin());
    std::copy_n(mixedQ.begin(), kHistory, mixed32Q_.begin());
    // Both tables are read at the same position: the Q table is the one
    // already turned by its quarter cycle.
    const uint32_t n = static_cast<uint32_t>(oscI.size());
    k->mixTable(in, count, oscQ.data(), n, static_cast<uint32_t>(iIndex), mixed32Q_.data() + kHistory);
    iIndex = static_cast<int32_t>(
        k->mixTable(in, count, oscI.data(), n, static_cast<uint32_t>(iIndex), mixed32I_.data() + kHistory));
    // Mixed samples are within 16 bits, where every row's 32-bit sums are exact.
    const HdrFullTaps& taps = hdrBankTaps(bandwidth);
    k->firDecimate(mixed32I_.data() + kHistory, outputs, 3, taps.taps, taps.count, 15, outI_.data());
    k->firDecimate(mixed32Q_.data() + kHistory, outputs, 3, taps.taps, taps.count, 15, outQ_.data());
    std::copy_n(mixed32I_.begin() + count, kHistory, mixedI.begin());
    std::copy_n(mixed32Q_.begin() + count, kHistory, mixedQ.begin());
}

void HdrFilterBank::mixAndFilter16(const int16_t* in, uint32_t count, int32_t bandwidth, uint32_t outputs) {
    if (mixed16I_.size() < kHistory + count) {
        mixed16I_.resize(kHistory + count);
        mixed16Q_.resize(kHistory + count);
    }
    // The 16-bit history continues the 32-bit one, whichever steps ran last.
    hdrCopyHistory(mixedI.data(), kHistory, mixed16I_.data());
    hdrCopyHistory(mixedQ.data(), kHistory, mixed16Q_.data());
    const uint32_t length = static_cast<uint32_t>(longI_.size());
    const uint32_t period = static_cast<uint32_t>(oscI.size());
    uint32_t position = static_cast<uint32_t>(iIndex);
    for (uint32_t done = 0; done < count;) {
        const uint32_t run = std::min(count - done, length - position);
        hdrMix16(in + done, run, longI_.data() + position, mixed16I_.data() + kHistory + done);
        hdrMix16(in + done, run, longQ_.data() + position, mixed16Q_.data() + kHistory + done);
        done += run;
        position = (position + run) % length;
    }
    iIndex = static_cast<int32_t>(position % period);
    const HdrFullTaps& taps = hdrBankTaps(bandwidth);
    const size_t planeValues = 3 * (outputs + taps.count / 3 + kHdrPlanePad);
    if (planes_.size() < planeValues) planes_.resize(planeValues);
    hdrFirDecimate3(mixed16I_.data(), outputs, taps.taps, taps.count, planes_.data(), outI_.data());
    hdrFirDecimate3(mixed16Q_.data(), outputs, taps.taps, taps.count, planes_.data(), outQ_.data());
    // The last kHistory mixed samples, for the next block, in 32 bits as the state keeps them.
    hdrCopyHistory(mixed16I_.data() + count, kHistory, mixedI.data());
    hdrCopyHistory(mixed16Q_.data() + count, kHistory, mixedQ.data());
}

}  // namespace zovizid::device::rspdx
