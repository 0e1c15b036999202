// The scalar kernel set: the portable set, and the reference every other set
// must match. Its results are the arithmetic of KernelReference.h, sample for
// sample; its loops are written for the compiler to vectorise on whatever
// processor it builds for (NEON on 64-bit ARM, where this is the only set):
// plain arrays that do not alias, fixed-length inner loops, and no branch
// per sample. Integer sums wrap modulo 2^32 in any order, so folding taps or
// summing in lanes leaves every result as the reference has it.
#include <cstddef>

#include "core/dsp/FirPlan.h"
#include "core/dsp/KernelReference.h"
#include "core/dsp/KernelSet.h"
#include "core/dsp/PacketHeader.h"

namespace zovizid::dsp {

namespace {

// unpackPacket's loops, compiled here with this set's vectorising options.
template <std::uint32_t Format>
void unpackFormat(const std::uint8_t* packet, std::int16_t* i, std::int16_t* q) {
    const std::uint8_t* payload = packet + kPacketHeaderBytes;
    if constexpr (Format == 0) {
        ref::unpackWords16(payload, 0, 252, i, q);
    } else if constexpr (Format == 1) {
        ref::unpackPacked12(payload, 0, 336, i, q);
    } else if constexpr (Format == 2) {
        for (std::uint32_t group = 0; group < 96; ++group) {
            ref::unpackPacked10Group(payload, group, i, q);
        }
    } else if constexpr (Format == 3) {
        ref::unpackBytes8(payload, 0, 504, i, q);
    } else {
        ref::unpackReal16(payload, 0, 504, i);
    }
}

// ---- iqCorrect ----------------------------------------------------------------

inline std::uint32_t magnitude32(std::int32_t v) { return static_cast<std::uint32_t>(v < 0 ? -v : v); }

// The low 16 bits of (v * gain) >> 15, product modulo 2^32, as int32.
inline std::int32_t gainStage32(std::int32_t v, std::int32_t gain) {
    const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(gain));
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(product >> 15)));
}

inline std::int32_t saturate32(std::int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// One mode pair without a branch per sample: M is 0 (none), 1 (scale I) or
// 2 (scale Q), as the vector sets specialise them.
template <int M0, int M1>
void iqCorrectModes(std::int16_t* __restrict i, std::int16_t* __restrict q, std::uint32_t n,
                    const std::int32_t* modes, const std::int32_t* gains, IqStats* stats) {
    (void)modes;
    const std::int32_t g0 = gains[0];
    const std::int32_t g1 = gains[1];
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::int32_t vi = i[k];
        std::int32_t vq = q[k];
        if constexpr (M0 == 1) vi = gainStage32(vi, g0);
        if constexpr (M0 == 2) vq = gainStage32(vq, g0);
        s0 += magnitude32(vi);
        s1 += magnitude32(vq);
        const std::int32_t ri = saturate32(((vi - vq) * ref::kRotation) >> 15);
        const std::int32_t rq = saturate32(((vi + vq) * ref::kRotation) >> 15);
        vi = ri;
        vq = rq;
        if constexpr (M1 == 1) vi = gainStage32(vi, g1);
        if constexpr (M1 == 2) vq = gainStage32(vq, g1);
        s2 += magnitude32(vi);
        s3 += magnitude32(vq);
        i[k] = static_cast<std::int16_t>(vi);
        q[k] = static_cast<std::int16_t>(vq);
    }
    const std::uint32_t sums[4] = {s0, s1, s2, s3};
    ref::storeIqSums(sums, stats);
}

constexpr IqCorrectKernel kIqCorrectModes[9] = {
    iqCorrectModes<0, 0>, iqCorrectModes<0, 1>, iqCorrectModes<0, 2>,
    iqCorrectModes<1, 0>, iqCorrectModes<1, 1>, iqCorrectModes<1, 2>,
    iqCorrectModes<2, 0>, iqCorrectModes<2, 1>, iqCorrectModes<2, 2>,
};

// The modes are read once per block; the in-place planes must not overlap.
void iqCorrect(std::int16_t* i, std::int16_t* q, std::uint32_t n, const std::int32_t* modes,
               const std::int32_t* gains, IqStats* stats) {
    kIqCorrectModes[3 * ref::modeOf(modes[0]) + ref::modeOf(modes[1])](i, q, n, modes, gains, stats);
}

// ---- firDecimate --------------------------------------------------------------
// The folded terms of FirPlan.h over the input (stride 1) or its phase planes
// (strides 2 to 4), a chunk of outputs at a time: each term adds tap times
// one or two input runs to the chunk's sums. When the taps and a chunk's inputs
// fit in int16 (the pipeline's always do), the products are 16 by 16 bits
// widened to 32, which every vector unit multiplies cheaply; otherwise 32 by
// 32 bits. Either way the sums are the reference's modulo 2^32.

// One term's products modulo 2^32. With 32-bit inputs the mirror pair is
// added first and multiplied once; with 16-bit inputs and taps each product
// is exact in int32 and the two are added as unsigned bits.
inline std::uint32_t pairProduct(std::int32_t tap, std::int32_t a, std::int32_t b) {
    return static_cast<std::uint32_t>(tap) * (static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::uint32_t pairProduct(std::int16_t tap, std::int16_t a, std::int16_t b) {
    return static_cast<std::uint32_t>(tap * a) + static_cast<std::uint32_t>(tap * b);
}
inline std::uint32_t singleProduct(std::int32_t tap, std::int32_t a) {
    return static_cast<std::uint32_t>(tap) * static_cast<std::uint32_t>(a);
}
inline std::uint32_t singleProduct(std::int16_t tap, std::int16_t a) { return static_cast<std::uint32_t>(tap * a); }

// Each term runs over the whole chunk, so the sums of one output are never
// waited on from one term to the next.
// Sample is the inputs' type, int32 or int16; with int16 the taps fit in it too.
template <typename Sample>
void chunkSums(const Sample* base, const FirTerm* terms, std::uint32_t nTerms, std::uint32_t count,
               std::uint32_t shift, std::int32_t* __restrict out) {
    std::uint32_t acc[kFirChunkOutputs];
    for (std::uint32_t j = 0; j < count; ++j) {
        acc[j] = static_cast<std::uint32_t>(ref::kRoundingAddend);
    }
    for (std::uint32_t e = 0; e < nTerms; ++e) {
        const auto tap = static_cast<Sample>(terms[e].tap);
        const Sample* __restrict a = base + terms[e].offA;
        if (terms[e].offB >= 0) {
            const Sample* __restrict b = base + terms[e].offB;
            for (std::uint32_t j = 0; j < count; ++j) {
                acc[j] += pairProduct(tap, a[j], b[j]);
            }
        } else {
            for (std::uint32_t j = 0; j < count; ++j) {
                acc[j] += singleProduct(tap, a[j]);
            }
        }
    }
    const std::uint32_t s = shift & 31u;
    for (std::uint32_t j = 0; j < count; ++j) {
        out[j] = static_cast<std::int32_t>(acc[j]) >> s;
    }
}

// Narrows n values; false when one does not fit in int16.
bool narrowFits(const std::int32_t* __restrict in, std::uint32_t n, std::int16_t* __restrict out) {
    std::uint32_t outside = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        outside |= (static_cast<std::uint32_t>(in[k]) + 32768u) >> 16;
        out[k] = static_cast<std::int16_t>(in[k]);
    }
    return outside == 0;
}

// Elements [from, to) of every plane of stride S: plane p takes x0[S m - p].
template <std::uint32_t S>
std::uint32_t fillPlanes(const std::int32_t* __restrict x0, std::uint32_t from, std::uint32_t to,
                         std::int32_t* planes) {
    std::int32_t* __restrict p0 = planes;
    std::int32_t* __restrict p1 = planes + kFirPlaneLength;
    std::int32_t* __restrict p2 = planes + 2 * kFirPlaneLength;
    std::int32_t* __restrict p3 = planes + 3 * kFirPlaneLength;
    std::int32_t any0 = 0, any1 = 0, any2 = 0, any3 = 0;
    for (std::size_t m = from; m < to; ++m) {
        const std::int32_t* g = x0 + m * S;  // plane p takes g[-p]
        const std::int32_t v0 = g[0];
        const std::int32_t v1 = g[-1];
        p0[m] = v0;
        p1[m] = v1;
        any0 |= v0;
        any1 |= v1;
        if constexpr (S > 2) {
            const std::int32_t v2 = g[-2];
            p2[m] = v2;
            any2 |= v2;
        }
        if constexpr (S > 3) {
            const std::int32_t v3 = g[-3];
            p3[m] = v3;
            any3 |= v3;
        }
    }
    return (any0 != 0 ? 1u : 0u) | (any1 != 0 ? 2u : 0u) | (any2 != 0 ? 4u : 0u) | (any3 != 0 ? 8u : 0u);
}

std::uint32_t planeFill(const std::int32_t* x0, std::uint32_t stride, std::uint32_t from, std::uint32_t to,
                        std::int32_t* planes) {
    switch (stride) {
        case 2: return fillPlanes<2>(x0, from, to, planes);
        case 3: return fillPlanes<3>(x0, from, to, planes);
        case 4: return fillPlanes<4>(x0, from, to, planes);
        default: return 0;
    }
}

// The 16-bit copy of what a chunk's outputs read: for stride 1 the run from
// the oldest sample the first output reads, for larger strides each plane.
constexpr std::uint32_t kNarrowLength = kFirFastMaxStride * kFirPlaneLength;
static_assert(kNarrowLength >= kFirChunkOutputs + kFirFastMaxTaps);

void chunkOutputs(const std::int32_t* base, std::uint32_t stride, std::uint32_t length, bool narrowTaps,
                           const FirTerm* terms, std::uint32_t nTerms, std::uint32_t count, std::uint32_t shift,
                           std::int32_t* out) {
    if (narrowTaps) {
        alignas(64) std::int16_t narrowed[kNarrowLength];
        bool fits = true;
        for (std::uint32_t p = 0; p < stride; ++p) {
            const std::uint32_t at = stride == 1 ? 0 : p * kFirPlaneLength;
            fits = narrowFits(base + at, length, narrowed + at) && fits;
        }
        if (fits) {
            chunkSums(static_cast<const std::int16_t*>(narrowed), terms, nTerms, count, shift, out);
            return;
        }
    }
    chunkSums(base, terms, nTerms, count, shift, out);
}

void firDecimateKept(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                     std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out, FirTermCache& cache) {
    if (stride < 1 || stride > kFirFastMaxStride || nTaps > kFirFastMaxTaps || nTaps == 0) {
        ref::firOutputs(x, 0, nOut, stride, taps, nTaps, shift, out);
        return;
    }
    std::uint32_t nPairs = 0;
    cache.pairsFor(taps, nTaps, nPairs);
    const bool narrowTaps = firTapsFitInt16(taps, nTaps);
    std::uint32_t nTerms = 0;
    alignas(64) std::int32_t planes[kFirFastMaxStride * kFirPlaneLength];
    for (std::uint32_t first = 0; first < nOut; first += kFirChunkOutputs) {
        const std::uint32_t count = nOut - first < kFirChunkOutputs ? nOut - first : kFirChunkOutputs;
        const std::int32_t* base = x + first - (nTaps - 1);
        std::uint32_t zeroPlanes = 0;
        if (stride > 1) {
            zeroPlanes = fillFirPlanes(x, first, count, stride, nTaps, planes, planeFill);
            base = planes;
        }
        const FirTerm* terms = cache.termsFor(stride, zeroPlanes, nTerms);
        const std::uint32_t length = count + (nTaps - 1) / stride;
        chunkOutputs(base, stride, length, narrowTaps, terms, nTerms, count, shift, out + first);
    }
}

void firDecimate(const std::int32_t* x, std::uint32_t nOut, std::uint32_t stride, const std::int32_t* taps,
                 std::uint32_t nTaps, std::uint32_t shift, std::int32_t* out) {
    FirTermCache cache;
    firDecimateKept(x, nOut, stride, taps, nTaps, shift, out, cache);
}

// ---- powerSum -----------------------------------------------------------------

// Each term is added in double, in index order. The terms are integers, so
// the double sum is the exact sum while that stays within 2^53: runs are
// summed exactly in integers and added in one step while the total is sure
// to stay there, and the rest goes term by term.
constexpr std::uint32_t kPowerRun = 4096;
constexpr double kExactLimit = 9007199254740992.0;  // 2^53

std::uint64_t powerRun(const std::int16_t* __restrict i, const std::int16_t* __restrict q, std::uint32_t n,
                       bool single) {
    std::uint64_t sum = 0;
    if (single) {
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::int32_t vi = i[k];
            sum += static_cast<std::uint32_t>(vi * vi);
        }
    } else {
        for (std::uint32_t k = 0; k < n; ++k) {
            const std::int32_t vi = i[k];
            const std::int32_t vq = q[k];
            sum += static_cast<std::uint64_t>(static_cast<std::uint32_t>(vi * vi)) +
                   static_cast<std::uint32_t>(vq * vq);
        }
    }
    return sum;
}

std::uint64_t powerSum(const std::int16_t* i, const std::int16_t* q, std::uint32_t n, bool single) {
    // A run adds at most 2^31 per sample (2^30 per plane).
    constexpr double kRunMax = 2147483648.0 * kPowerRun;
    double total = 0.0;
    std::uint32_t k = 0;
    for (; k + kPowerRun <= n && total + kRunMax <= kExactLimit; k += kPowerRun) {
        total += static_cast<double>(powerRun(i + k, q + k, kPowerRun, single));
    }
    for (; k < n; ++k) {
        const std::int32_t vi = i[k];
        std::int64_t term = static_cast<std::int64_t>(vi) * vi;
        if (!single) {
            const std::int32_t vq = q[k];
            term += static_cast<std::int64_t>(vq) * vq;
        }
        total += static_cast<double>(term);
    }
    return static_cast<std::uint64_t>(total);
}

// ---- DC -----------------------------------------------------------------------

// The closed form of KernelReference.h, block by block: its chain through
// the state leaves little for lanes to share.
void dcBlock(std::int16_t* i, std::int16_t* q, std::uint32_t n, double* stateI, double* stateQ, double alpha) {
    const ref::DcPowers powers = ref::dcPowers(alpha);
    ref::dcBlockChannel(i, n, *stateI, powers, alpha);
    if (q != nullptr) {
        ref::dcBlockChannel(q, n, *stateQ, powers, alpha);
    }
}

std::uint32_t dcSubtract(std::int16_t* __restrict x, std::uint32_t n, std::int32_t offset) {
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(x[k]));
    }
    if (offset == 0) {
        return sum;
    }
    if (!ref::fitsInt16(offset)) {
        ref::subtractRange(x, 0, n, offset);
        return sum;
    }
    // A 16-bit offset: the difference fits in int32 without wrapping.
    for (std::uint32_t k = 0; k < n; ++k) {
        x[k] = static_cast<std::int16_t>(saturate32(static_cast<std::int32_t>(x[k]) - offset));
    }
    return sum;
}

// ---- mixing and narrowing -------------------------------------------------------

// Whole groups of four take 1, j, -1, -j in turn; a last part-group by the reference.
void mixQuarter(const std::int16_t* __restrict x, std::uint32_t n, std::int32_t* __restrict re,
                std::int32_t* __restrict im) {
    const std::uint32_t k = ref::mixQuarterGroups(x, n, re, im);
    ref::mixQuarterRange(x, k, n, re, im);
}

// The table is walked in runs up to its end, so the phase wraps once a run
// rather than being tested every sample.
std::uint32_t mixTable(const std::int16_t* __restrict x, std::uint32_t n, const std::int32_t* __restrict table,
                       std::uint32_t len, std::uint32_t phase, std::int32_t* __restrict out) {
    if (phase >= len) {
        return ref::mixTableRange(x, 0, n, table, len, phase, out);  // outside the contract
    }
    std::uint32_t k = 0;
    while (k < n) {
        const std::uint32_t run = n - k < len - phase ? n - k : len - phase;
        const std::int32_t* t = table + phase;
        const std::int16_t* in = x + k;
        std::int32_t* o = out + k;
        for (std::uint32_t j = 0; j < run; ++j) {
            o[j] = ref::mixProduct(t[j], in[j]);
        }
        k += run;
        phase += run;
        if (phase == len) {
            phase = 0;
        }
    }
    return phase;
}

void narrow(const std::int32_t* __restrict x, std::uint32_t n, std::int16_t* __restrict out) {
    for (std::uint32_t k = 0; k < n; ++k) {
        out[k] = static_cast<std::int16_t>(saturate32(x[k]));
    }
}

constexpr KernelSet kScalarSet{
    "scalar",
    {unpackFormat<0>, unpackFormat<1>, unpackFormat<2>, unpackFormat<3>, unpackFormat<4>},
    iqCorrect,
    firDecimate,
    powerSum,
    dcBlock,
    dcSubtract,
    mixQuarter,
    mixTable,
    narrow,
    firDecimateKept,
};

}  // namespace

const KernelSet* scalarKernels() { return &kScalarSet; }

}  // namespace zovizid::dsp
