// Built with AVX-512 F, BW and VNNI on x86-64; nothing here runs unless
// hdrWidth() chose avx512, which it does only where the processor has them.
#include "core/device/rspdx/HdrKernelsAvx512.h"

#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrTaps.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__)
// GCC 12's 512-bit intrinsics fill their unused merge source with a value
// initialised from itself (_mm512_undefined_epi32), which its own
// uninitialised-use checks then report at every call.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#endif

namespace zovizid::device::rspdx {

#if defined(__x86_64__)

namespace {

constexpr int32_t kRounding = 0x4000;

// The tap counts of the three filters.
constexpr uint32_t kFirstStageTaps = kHdrFirstStageTaps;
constexpr uint32_t kSecondStageTaps = 2 * kHdrSecondStageHalf;
constexpr uint32_t kBankTaps = 2 * kHdrBankHalf;

inline __m512i load(const void* p) {
    return _mm512_loadu_si512(p);
}
inline void store(void* p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

// The first n of sixteen lanes.
inline __mmask16 firstLanes(uint32_t n) {
    return n >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << n) - 1);
}

// pairs[i] = taps[nTaps-1-2i] in the low half (it multiplies the older
// input) and taps[nTaps-2-2i] (or 0, past the first tap) in the high half:
// the taps newest last, reversed and narrowed to 16 bits, read two by two.
void packPairs(const int32_t* taps, uint32_t nTaps, int32_t* pairs) {
    alignas(64) int16_t words[kHdrMaxTaps + 16];
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (uint32_t j = 0; j < nTaps; j += 16) {
        // words[j + l] = taps[nTaps-1-j-l] for l < n: lane n-1-l of the n taps from nTaps-j-n.
        const uint32_t n = nTaps - j < 16 ? nTaps - j : 16;
        const __m512i v = _mm512_maskz_loadu_epi32(firstLanes(n), taps + nTaps - j - n);
        const __m512i reversed = _mm512_permutexvar_epi32(
            _mm512_and_si512(_mm512_sub_epi32(_mm512_set1_epi32(static_cast<int>(n) - 1), lanes),
                             _mm512_set1_epi32(15)),
            v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(words + j), _mm512_cvtepi32_epi16(reversed));
    }
    words[nTaps] = 0;
    std::memcpy(pairs, words, sizeof(int32_t) * ((nTaps + 1) / 2));
}

// The filters of this receiver, with their tap counts known when compiled.
//
// An unaligned 512-bit load crosses a cache line, and this processor takes
// about three multiply-adds' time for one. So instead of loading a window
// per pair, a run loads each source's int32 elements once, sixteen to a
// vector, and cuts every window out of two neighbouring vectors with
// valignd, whose shift must be a constant: the whole run is unrolled.

// Pair `pair` reads, for the sixteen outputs from k, the int32 elements
// k + offset .. k + offset + 15 of source `source` (the inputs taken two by
// two, or one of the three planes).
struct PairRead {
    uint32_t pair;
    uint32_t source;
    uint32_t offset;
};

template <uint32_t kTaps, uint32_t kStride>
struct FixedLayout {
    static constexpr uint32_t kPairs = kStride == 2 ? (kTaps + 1) / 2 : kTaps / 2;
    static constexpr uint32_t kSources = kStride == 2 ? 1 : 3;

    static constexpr PairRead readOf(uint32_t i) {
        // By 2, pair i starts at input pair k + i; by 3, at input 2i = 3a + r: plane r, element k + a.
        return kStride == 2 ? PairRead{i, 0, i} : PairRead{i, (2 * i) % 3, (2 * i) / 3};
    }

    // The reads grouped by source, so that one source's vectors are live at a time.
    static constexpr std::array<PairRead, kPairs> reads = [] {
        std::array<PairRead, kPairs> r{};
        uint32_t n = 0;
        for (uint32_t source = 0; source < kSources; ++source) {
            for (uint32_t i = 0; i < kPairs; ++i) {
                if (readOf(i).source == source) r[n++] = readOf(i);
            }
        }
        return r;
    }();

    static constexpr uint32_t first(uint32_t source) {
        uint32_t n = 0;
        while (n < kPairs && reads[n].source < source) ++n;
        return n;
    }
    static constexpr uint32_t count(uint32_t source) { return first(source + 1) - first(source); }

    // Vectors past the run's own blocks that the source's windows reach into.
    static constexpr uint32_t vectorsPast(uint32_t source) {
        uint32_t past = 0;
        for (uint32_t n = first(source); n < first(source + 1); ++n) {
            const uint32_t reach = reads[n].offset / 16 + (reads[n].offset % 16 != 0 ? 1 : 0);
            past = reach > past ? reach : past;
        }
        return past;
    }
    // Elements of the source that a run's first block reads.
    static constexpr uint32_t used(uint32_t source) {
        uint32_t n = 0;
        for (uint32_t k = first(source); k < first(source + 1); ++k) {
            n = reads[k].offset + 1 > n ? reads[k].offset + 1 : n;
        }
        return n;
    }
    static constexpr uint32_t maxVectorsPast() {
        uint32_t past = 0;
        for (uint32_t source = 0; source < kSources; ++source) {
            past = vectorsPast(source) > past ? vectorsPast(source) : past;
        }
        return past;
    }
};

// Where a filter's outputs go: the 32-bit values, their saturated 16-bit
// copies, or both (with the range of the values seen, to tell whether every
// one fitted).
enum class Store : uint8_t { wide, narrow, both };

struct Outputs {
    int32_t* out;
    int16_t* out16;
    __m512i low, high;  // both: the smallest and largest outputs stored
};

template <Store kStore, bool kMasked>
inline __attribute__((always_inline)) void storeOutputs(Outputs& o, uint32_t at, uint32_t nOut, __m512i v) {
    const __mmask16 m = kMasked ? firstLanes(nOut > at ? nOut - at : 0) : static_cast<__mmask16>(0xFFFF);
    if constexpr (kStore != Store::narrow) {
        if constexpr (kMasked) {
            _mm512_mask_storeu_epi32(o.out + at, m, v);
        } else {
            store(o.out + at, v);
        }
    }
    if constexpr (kStore != Store::wide) {
        if constexpr (kMasked) {
            _mm512_mask_cvtsepi32_storeu_epi16(o.out16 + at, m, v);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o.out16 + at), _mm512_cvtsepi32_epi16(v));
        }
    }
    if constexpr (kStore == Store::both) {
        // Lanes past nOut hold sums of inputs the caller did not ask for.
        o.low = _mm512_mask_min_epi32(o.low, m, o.low, v);
        o.high = _mm512_mask_max_epi32(o.high, m, o.high, v);
    }
}

template <typename F, size_t... I>
inline __attribute__((always_inline)) void unrolled(std::index_sequence<I...>, F&& f) {
    (f(std::integral_constant<size_t, I>{}), ...);
}

// kBlocks blocks of sixteen outputs from k. Each source holds limit[s]
// elements; vectors past them load zeros, and outputs past nOut are not
// stored.
template <typename Layout, uint32_t kBlocks, uint32_t kSets, Store kStore, bool kMasked>
inline __attribute__((always_inline)) void fixedRun(const int32_t* const* sources, const uint32_t* limit,
                                                    const int32_t* pairs, uint32_t k, uint32_t nOut,
                                                    Outputs& out) {
    __m512i acc[kSets][kBlocks];
    for (uint32_t s = 0; s < kSets; ++s) {
        for (auto& a : acc[s]) a = _mm512_set1_epi32(s == 0 ? kRounding : 0);
    }
    unrolled(
        std::make_index_sequence<Layout::kSources>{}, [&](auto source) __attribute__((always_inline)) {
            constexpr uint32_t kSource = decltype(source)::value;
            constexpr uint32_t kVectors = kBlocks + Layout::vectorsPast(kSource);
            const int32_t* from = sources[kSource] + k;
            const uint32_t have = limit[kSource] > k ? limit[kSource] - k : 0;
            __m512i v[kVectors];
            unrolled(
                std::make_index_sequence<kVectors>{}, [&](auto j) __attribute__((always_inline)) {
                    constexpr uint32_t kAt = 16 * decltype(j)::value;
                    if constexpr (kMasked) {
                        v[decltype(j)::value] =
                            _mm512_maskz_loadu_epi32(firstLanes(have > kAt ? have - kAt : 0), from + kAt);
                    } else {
                        v[decltype(j)::value] = load(from + kAt);
                    }
                });
            unrolled(
                std::make_index_sequence<Layout::count(kSource)>{}, [&](auto n) __attribute__((
                                                                        always_inline)) {
                    constexpr PairRead kRead = Layout::reads[Layout::first(kSource) + decltype(n)::value];
                    const __m512i p = _mm512_set1_epi32(pairs[kRead.pair]);
                    unrolled(
                        std::make_index_sequence<kBlocks>{}, [&](auto q) __attribute__((always_inline)) {
                            constexpr uint32_t kJ = decltype(q)::value + kRead.offset / 16;
                            constexpr int kShift = kRead.offset % 16;
                            __m512i w;
                            if constexpr (kShift == 0) {
                                w = v[kJ];
                            } else {
                                w = _mm512_alignr_epi32(v[kJ + 1], v[kJ], kShift);
                            }
                            __m512i& a = acc[decltype(n)::value % kSets][decltype(q)::value];
                            a = _mm512_dpwssd_epi32(a, w, p);
                        });
                });
        });
    // Unrolled as the rest: a loop here would keep the accumulators in memory.
    unrolled(std::make_index_sequence<kBlocks>{}, [&](auto q) __attribute__((always_inline)) {
        __m512i sum = acc[0][decltype(q)::value];
        unrolled(std::make_index_sequence<kSets - 1>{}, [&](auto s) __attribute__((always_inline)) {
            sum = _mm512_add_epi32(sum, acc[decltype(s)::value + 1][decltype(q)::value]);
        });
        storeOutputs<kStore, kMasked>(out, k + 16 * decltype(q)::value, nOut, _mm512_srai_epi32(sum, 15));
    });
}

// Runs of two blocks, each accumulating over four sets of pairs in turn.
// vpdpwssd adds into its destination, so every accumulator is a chain of
// dependent instructions: eight chains keep the multipliers busy, and two
// blocks keep a run's vectors, windows and accumulators within the
// registers (runs of four or eight blocks spilled and measured slower).
// The sets' sums wrap mod 2^32 whatever their order, so the split costs no
// bit. The last run is masked where it passes nOut.
constexpr uint32_t kFixedBlocks = 2;
constexpr uint32_t kFixedSets = 4;

template <typename Layout, Store kStore>
void fixedFilter(const int32_t* const* sources, const uint32_t* limit, const int32_t* pairs, uint32_t nOut,
                 Outputs& out) {
    // Runs whose vectors all lie within every source need no masks.
    uint32_t within = nOut;
    for (uint32_t s = 0; s < Layout::kSources; ++s) {
        const uint32_t past = 16 * Layout::maxVectorsPast();
        const uint32_t reach = limit[s] > past ? limit[s] - past : 0;
        within = reach < within ? reach : within;
    }
    uint32_t k = 0;
    for (; k + 16 * kFixedBlocks <= within; k += 16 * kFixedBlocks) {
        fixedRun<Layout, kFixedBlocks, kFixedSets, kStore, false>(sources, limit, pairs, k, nOut, out);
    }
    for (; k < nOut; k += 16 * kFixedBlocks) {
        fixedRun<Layout, kFixedBlocks, kFixedSets, kStore, true>(sources, limit, pairs, k, nOut, out);
    }
}

}  // namespace

void hdrMix16Avx512(const int16_t* x, uint32_t n, const int32_t* c, int16_t* out) {
    // packs interleaves the 128-bit lanes of its two sources; the qword
    // permutation puts the sixteen values of each back in order.
    const __m512i inOrder = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    uint32_t k = 0;
    // vpmulhrsw gives ((c * x >> 14) + 1) >> 1, which is (c * x + 0x4000) >> 15.
    for (; k + 32 <= n; k += 32) {
        const __m512i c16 =
            _mm512_permutexvar_epi64(inOrder, _mm512_packs_epi32(load(c + k), load(c + k + 16)));
        store(out + k, _mm512_mulhrs_epi16(c16, load(x + k)));
    }
    if (k < n) {
        const uint32_t left = n - k;
        const __m512i lo = _mm512_maskz_loadu_epi32(firstLanes(left), c + k);
        const __m512i hi = _mm512_maskz_loadu_epi32(firstLanes(left > 16 ? left - 16 : 0), c + k + 16);
        const __mmask32 m = static_cast<__mmask32>((uint64_t{1} << left) - 1);
        const __m512i c16 = _mm512_permutexvar_epi64(inOrder, _mm512_packs_epi32(lo, hi));
        _mm512_mask_storeu_epi16(out + k, m, _mm512_mulhrs_epi16(c16, _mm512_maskz_loadu_epi16(m, x + k)));
    }
}

namespace {

template <typename Layout>
bool fixedFilterTo(const int32_t* const* sources, const uint32_t* limit, const int32_t* pairs, uint32_t nOut,
                   int32_t* out, int16_t* out16) {
    Outputs o{out, out16, _mm512_set1_epi32(0), _mm512_set1_epi32(0)};
    if (out16 == nullptr) {
        fixedFilter<Layout, Store::wide>(sources, limit, pairs, nOut, o);
        return true;
    }
    if (out == nullptr) {
        fixedFilter<Layout, Store::narrow>(sources, limit, pairs, nOut, o);
        return true;
    }
    fixedFilter<Layout, Store::both>(sources, limit, pairs, nOut, o);
    return _mm512_reduce_min_epi32(o.low) >= -32768 && _mm512_reduce_max_epi32(o.high) <= 32767;
}

}  // namespace

bool hdrFirDecimate2Avx512(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* out,
                           int16_t* out16, bool& fits) {
    if (nTaps != kFirstStageTaps && nTaps != kSecondStageTaps) return false;
    // Pair i multiplies inputs 2k + 2i and 2k + 2i + 1, oldest first: the
    // inputs taken two by two as int32, elements k + i to k + i + 15 hold
    // those pairs for outputs k to k + 15.
    const uint32_t nPairs = (nTaps + 1) / 2;
    int32_t pairs[(kHdrMaxTaps + 1) / 2];
    packPairs(taps, nTaps, pairs);
    fits = true;
    if (nOut == 0) return true;
    const int32_t* const sources[1] = {reinterpret_cast<const int32_t*>(x)};
    const uint32_t limit[1] = {nOut - 1 + nPairs};  // output nOut - 1 reads up to element nOut - 2 + nPairs
    fits = nTaps == kFirstStageTaps
               ? fixedFilterTo<FixedLayout<kFirstStageTaps, 2>>(sources, limit, pairs, nOut, out, out16)
               : fixedFilterTo<FixedLayout<kSecondStageTaps, 2>>(sources, limit, pairs, nOut, out, out16);
    return true;
}

namespace {

// Word positions, within 64 inputs from 3m, of the pairs of plane r:
// element m + j holds inputs 3j + r and 3j + r + 1.
struct PlaneIndex {
    int16_t words[32];
};

constexpr PlaneIndex planeIndex(int r) {
    PlaneIndex p{};
    for (int j = 0; j < 16; ++j) {
        p.words[2 * j] = static_cast<int16_t>(3 * j + r);
        p.words[2 * j + 1] = static_cast<int16_t>(3 * j + r + 1);
    }
    return p;
}

constexpr PlaneIndex kPlaneIndex[3] = {planeIndex(0), planeIndex(1), planeIndex(2)};

// plane[m] = inputs 3m + r and 3m + r + 1 as one int32, for m < length,
// sixteen at a time from the inputs they need and no further.
void fillPairPlane(const int16_t* x, uint32_t r, uint32_t length, int32_t* plane) {
    const __m512i index = load(kPlaneIndex[r].words);
    // Sixteen elements need inputs 3m .. 3m + 46 + r: all of the first 32
    // and 15 + r of the next.
    const auto rest = static_cast<__mmask32>((1u << (15 + r)) - 1);
    uint32_t m = 0;
    for (; m + 16 <= length; m += 16) {
        const __m512i b = _mm512_maskz_loadu_epi16(rest, x + 3 * m + 32);
        store(plane + m, _mm512_permutex2var_epi16(load(x + 3 * m), index, b));
    }
    if (m == length) return;
    const uint32_t lanes = length - m;
    const uint64_t need = (uint64_t{1} << (3 * (lanes - 1) + r + 2)) - 1;  // fewer than 64 inputs
    const __m512i a = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(need), x + 3 * m);
    const __m512i b = _mm512_maskz_loadu_epi16(static_cast<__mmask32>(need >> 32), x + 3 * m + 32);
    _mm512_mask_storeu_epi32(plane + m, firstLanes(lanes), _mm512_permutex2var_epi16(a, index, b));
}

}  // namespace

bool hdrFirDecimate3Avx512(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps,
                           int32_t* planes, int32_t* out) {
    if (nTaps != kBankTaps) return false;
    if (nOut == 0) return true;
    // Pair i starts at input t = 2i = 3a + r: plane r, element k + a. The
    // planes are laid out as the 256-bit kernel lays them out.
    using Layout = FixedLayout<kBankTaps, 3>;
    int32_t pairs[Layout::kPairs];
    packPairs(taps, kBankTaps, pairs);
    constexpr uint32_t kUsed[3] = {Layout::used(0), Layout::used(1), Layout::used(2)};
    const uint32_t planeLength = nOut + kBankTaps / 3 + kHdrPlanePad;
    const int32_t* const sources[3] = {planes, planes + planeLength, planes + 2 * planeLength};
    uint32_t limit[3];
    for (uint32_t r = 0; r < 3; ++r) {
        limit[r] = nOut - 1 + kUsed[r];
        fillPairPlane(x, r, limit[r], planes + r * planeLength);
    }
    Outputs o{out, nullptr, _mm512_set1_epi32(0), _mm512_set1_epi32(0)};
    fixedFilter<Layout, Store::wide>(sources, limit, pairs, nOut, o);
    return true;
}

bool hdrNarrowExactAvx512(const int32_t* x, uint32_t n, int16_t* out) {
    const __m512i low = _mm512_set1_epi32(-32768), high = _mm512_set1_epi32(32767);
    const __m512i inOrder = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);  // as in hdrMix16Avx512
    __mmask16 outside = 0;
    uint32_t k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m512i a = load(x + k), b = load(x + k + 16);
        outside |= _mm512_cmpgt_epi32_mask(a, high) | _mm512_cmpgt_epi32_mask(low, a) |
                   _mm512_cmpgt_epi32_mask(b, high) | _mm512_cmpgt_epi32_mask(low, b);
        store(out + k, _mm512_permutexvar_epi64(inOrder, _mm512_packs_epi32(a, b)));
    }
    for (; k < n; k += 16) {
        const __mmask16 m = firstLanes(n - k);
        const __m512i a = _mm512_maskz_loadu_epi32(m, x + k);
        outside |= _mm512_cmpgt_epi32_mask(a, high) | _mm512_cmpgt_epi32_mask(low, a);
        _mm512_mask_cvtsepi32_storeu_epi16(out + k, m, a);
    }
    return outside == 0;
}

#endif

}  // namespace zovizid::device::rspdx
