#include "core/dsp/Decimator.h"

#include <algorithm>

#include "core/dsp/FilterTaps.h"
#include "core/dsp/KernelSet.h"

namespace zovizid::dsp {

namespace {

// log2 of each factor from 2 to 32 that decimates; 0 for the others.
struct FactorStages {
    std::uint8_t factor;
    std::uint32_t stages;
};
constexpr std::array<FactorStages, 5> kFactorStages{{{2, 1}, {4, 2}, {8, 3}, {16, 4}, {32, 5}}};

std::uint32_t stagesOf(std::uint32_t factor) {
    for (const FactorStages& entry : kFactorStages) {
        if (entry.factor == factor) {
            return entry.stages;
        }
    }
    return 0;
}

std::int16_t saturate16(std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}

// A ring's n elements from position `from` on, wrapping at its size, as
// at most two runs.
void copyFromRing(const std::int32_t* ring, std::uint32_t size, std::uint32_t from, std::uint32_t n,
                  std::int32_t* out) {
    const std::uint32_t first = std::min(n, size - from);
    std::copy_n(ring + from, first, out);
    std::copy_n(ring, n - first, out + first);
}

void copyToRing(const std::int32_t* in, std::uint32_t n, std::int32_t* ring, std::uint32_t size,
                std::uint32_t from) {
    const std::uint32_t first = std::min(n, size - from);
    std::copy_n(in, first, ring + from);
    std::copy_n(in + first, n - first, ring);
}

void widen(const std::int16_t* __restrict in, std::uint32_t n, std::int32_t* __restrict out) {
    for (std::uint32_t k = 0; k < n; ++k) {
        out[k] = in[k];
    }
}

std::uint32_t readableOf(std::uint32_t count, std::size_t capacity) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(count, capacity));
}

// Means of groups of 2^shift samples, rounded half away from zero. Rounding
// negative sums by adding -half before an arithmetic shift would floor them,
// biasing negative samples by up to one step and pushing a full-scale
// negative group to -32769; rounding the magnitude keeps the mean symmetric
// and always inside int16. For s < 0, -((-s + half) >> shift) equals
// (s + half - 1) >> shift, which needs no branch on the sign.
std::int32_t roundedMean(std::int32_t s, std::int32_t half, std::uint32_t shift) {
    return (s + half + (s >> 31)) >> shift;
}

// Whole groups through a local buffer, so the compiler sees no overlap
// between the reads and the in-place writes; the group size is a constant.
template <std::uint32_t Shift>
void averageWholeGroups(std::int16_t* plane, std::uint32_t groups, std::int32_t half) {
    constexpr std::uint32_t kGroup = 1u << Shift;
    constexpr std::uint32_t kChunk = 256;
    std::int16_t means[kChunk];
    for (std::uint32_t base = 0; base < groups; base += kChunk) {
        const std::uint32_t n = std::min(kChunk, groups - base);
        const std::int16_t* in = plane + static_cast<std::size_t>(base) * kGroup;
        for (std::uint32_t j = 0; j < n; ++j) {
            std::int32_t s = 0;
            for (std::uint32_t k = 0; k < kGroup; ++k) {
                s += in[j * kGroup + k];
            }
            means[j] = static_cast<std::int16_t>(roundedMean(s, half, Shift));
        }
        std::copy_n(means, n, plane + base);
    }
}

void averageGroups(std::int16_t* plane, std::uint32_t readable, std::uint32_t outputs, std::uint32_t shift,
                   std::int32_t half) {
    const std::uint32_t group = 1u << shift;
    const std::uint32_t whole = std::min(outputs, readable >> shift);
    switch (shift) {
        case 1: averageWholeGroups<1>(plane, whole, half); break;
        case 2: averageWholeGroups<2>(plane, whole, half); break;
        case 3: averageWholeGroups<3>(plane, whole, half); break;
        case 4: averageWholeGroups<4>(plane, whole, half); break;
        default: averageWholeGroups<5>(plane, whole, half); break;
    }
    // A group cut short by the plane's capacity reads the rest as 0.
    for (std::uint32_t j = whole; j < outputs; ++j) {
        std::int32_t s = 0;
        for (std::uint32_t k = j * group; k < std::min(j * group + group, readable); ++k) {
            s += plane[k];
        }
        plane[j] = saturate16(roundedMean(s, half, shift));
    }
}

}  // namespace

struct Decimator::Stage {
    const std::int32_t* taps;
    std::uint32_t length;
    std::uint32_t shift;
    std::uint32_t ringSize;
};

namespace {

constexpr std::uint32_t kShortRing = 32;
constexpr std::uint32_t kLongRing = 128;

}  // namespace

DecimationParams decimationParams(bool enable, std::uint8_t factor, std::uint8_t mode) {
    DecimationParams p;
    p.enable = enable ? 1 : 0;
    p.factor = factor;
    p.mode = mode;
    const std::uint32_t stages = enable ? stagesOf(factor) : 0;
    if (stages != 0) {
        p.stages = stages;
        p.roundUp = 1 << (stages - 1);
        p.roundDown = -p.roundUp;
    }
    return p;
}

bool hasStages(std::uint32_t factor) { return stagesOf(factor) != 0; }

void Decimator::reset() {
    params = DecimationParams{};
    ringHalf23.fill(0);
    ringFinal.fill(0);
    for (auto& ring : ringsHalf31) {
        ring.fill(0);
    }
}

void Decimator::process(const IqPlanes& planes, std::uint32_t count, bool restart, bool single) {
    if (params.enable == 0 || params.factor < 2 || params.factor > 32 || params.stages == 0) {
        return;
    }
    if (params.mode == 0) {
        processAverage(planes, count, single);
    } else if (params.mode == 1) {
        processHalfThenFinal(planes, count, restart, single);
    } else {
        processCascade(planes, count, restart, single);
    }
}

void Decimator::processAverage(const IqPlanes& planes, std::uint32_t count, bool single) {
    const std::uint32_t outputs = count >> params.stages;
    averageGroups(planes.i, readableOf(count, planes.capacityI), outputs, params.stages, params.roundUp);
    if (!single) {
        averageGroups(planes.q, readableOf(count, planes.capacityQ), outputs, params.stages, params.roundUp);
    }
}

void Decimator::processHalfThenFinal(const IqPlanes& planes, std::uint32_t count, bool restart, bool single) {
    static constexpr Stage kHalf{taps::kHalf23.data(), taps::kHalf23.size(), 15, kShortRing};
    static constexpr Stage kFinal{taps::kFinal108a.data(), taps::kFinal108a.size(), 15, kLongRing};
    if (restart) {
        ringHalf23.fill(0);
        ringFinal.fill(0);
    }
    std::uint32_t n = count;
    if (params.stages >= 2) {
        // The average takes the factor down to 2 (or 4 for factor 32).
        const std::uint32_t preShift = params.stages == 5 ? 3 : params.stages - 1;
        const std::int32_t half = params.roundUp >> (params.stages - preShift);
        const std::uint32_t outputs = count >> preShift;
        averageGroups(planes.i, readableOf(count, planes.capacityI), outputs, preShift, half);
        if (!single) {
            averageGroups(planes.q, readableOf(count, planes.capacityQ), outputs, preShift, half);
        }
        n = outputs;
    }
    if (params.stages == 5) {
        runStage(kHalf, ringHalf23.data(), halfTerms_, planes, n, single);
        n >>= 1;
    }
    runStage(kFinal, ringFinal.data(), finalTerms_, planes, n, single);
}

void Decimator::processCascade(const IqPlanes& planes, std::uint32_t count, bool restart, bool single) {
    static constexpr Stage kHalf{taps::kHalf31.data(), taps::kHalf31.size(), 15, kShortRing};
    static constexpr Stage kFinal{taps::kFinal108b.data(), taps::kFinal108b.size(), 16, kLongRing};
    if (restart) {
        ringFinal.fill(0);
        for (auto& ring : ringsHalf31) {
            ring.fill(0);
        }
    }
    std::uint32_t n = count;
    for (std::uint32_t stage = 1; stage < params.stages; ++stage) {
        runStage(kHalf, ringsHalf31[stage - 1].data(), halfTerms_, planes, n, single);
        n >>= 1;
    }
    runStage(kFinal, ringFinal.data(), finalTerms_, planes, n, single);
}

// Every set filters a stage on a linear copy of its input: the ring's
// history in front of the new samples, widened to int32 (the outputs are the
// ring-buffered filter's, sample for sample).
void Decimator::runStage(const Stage& stage, std::int32_t* ring, FirTermCache& terms, const IqPlanes& planes,
                         std::uint32_t inCount, bool single) {
    const std::uint32_t outputs = inCount >> 1;
    const auto w = static_cast<std::uint32_t>(ring[kIndexSlot]);
    for (int channel = 0; channel < (single ? 1 : 2); ++channel) {
        std::int16_t* plane = channel == 0 ? planes.i : planes.q;
        const std::uint32_t readable = readableOf(inCount, channel == 0 ? planes.capacityI : planes.capacityQ);
        const std::uint32_t offset = channel == 0 ? 0 : kQOffset;
        runStageKernel(stage, ring, terms, plane, offset, readable, outputs, w);
    }
    ring[kIndexSlot] = static_cast<std::int32_t>((w + 2 * outputs) % stage.ringSize);
}

void Decimator::runStageKernel(const Stage& stage, std::int32_t* ring, FirTermCache& terms, std::int16_t* plane,
                               std::uint32_t offset, std::uint32_t readable, std::uint32_t outputs, std::uint32_t w) {
    const std::int32_t* r = ring + offset;
    const std::uint32_t mask = stage.ringSize - 1;
    const std::uint32_t history = stage.length - 1;
    const std::uint32_t total = history + 2 * outputs;
    if (scratchIn.size() < total) {
        scratchIn.resize(total);
    }
    if (scratchOut.size() < outputs) {
        scratchOut.resize(outputs);
    }
    std::int32_t* in = scratchIn.data();
    copyFromRing(r, stage.ringSize, (w - history) & mask, history, in);
    const std::uint32_t fresh = std::min(readable, 2 * outputs);
    widen(plane, fresh, in + history);
    std::fill(in + history + fresh, in + total, 0);
    const KernelSet* set = kernels();
    set->firDecimateKept(in + history, outputs, 2, stage.taps, stage.length, stage.shift, scratchOut.data(), terms);
    set->narrow(scratchOut.data(), outputs, plane);
    // Scratch element e sits at ring position w - history + e.
    const std::uint32_t keep = std::min(total, stage.ringSize);
    copyToRing(in + total - keep, keep, ring + offset, stage.ringSize, (w - history + total - keep) & mask);
}

}  // namespace zovizid::dsp
