// Built with AVX-512 F, BW and VNNI on x86-64; nothing here runs unless
// hdrWidth() chose avx512, which it does only where the processor has them.
#include "core/device/rspdx/HdrKernelsAvx512.h"

#include "core/device/rspdx/HdrKernels.h"

#if defined(__x86_64__)
// GCC 12's 512-bit intrinsics fill their unused merge source with a value
// initialised from itself (_mm512_undefined_epi32), which its own
// uninitialised-use check then reports at every call.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#endif

namespace zovizid::device::rspdx {

#if defined(__x86_64__)

namespace {

constexpr int32_t kRounding = 0x4000;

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

// Pair i of taps, oldest first: taps[nTaps-1-2i] in the low half (it
// multiplies the older input), taps[nTaps-2-2i] (or 0) in the high half.
int32_t tapPair(const int32_t* taps, uint32_t nTaps, uint32_t i) {
    const int32_t older = taps[nTaps - 1 - 2 * i];
    const int32_t newer = 2 * i + 1 < nTaps ? taps[nTaps - 2 - 2 * i] : 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(older)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(newer)) << 16);
}

// A run of kBlocks blocks of sixteen outputs from out, block q's pair i
// reading at(i, q); with kMasked the last block has only `lastLanes` lanes,
// the others neither read nor written.
//
// Where at(i + period, q) is at(i, q + 1), walking each residue of i modulo
// the period lets one load serve kBlocks multiply-adds: the vector block
// q + 1 needs at pair i is the one block q needed a period earlier.
//
// vpdpwssd accumulates in place, so each accumulator is a chain of
// dependent instructions; the residues take turns among kSets sets of
// accumulators, which keeps kBlocks * kSets chains in flight. Their sum
// wraps mod 2^32 in any order, so the split costs no bit.
template <int kBlocks, int kSets, bool kMasked, typename At>
class BlockRun {
public:
    BlockRun(At at, const int32_t* pairs, uint32_t nPairs, uint32_t period, uint32_t lastLanes)
        : at_(at), pairs_(pairs), nPairs_(nPairs), period_(period), lastMask_(firstLanes(lastLanes)) {}

    void run(int32_t* out) {
        __m512i acc[kSets][kBlocks];
        for (int s = 0; s < kSets; ++s) {
            for (auto& a : acc[s]) a = _mm512_set1_epi32(s == 0 ? kRounding : 0);
        }
        const uint32_t residues = period_ < nPairs_ ? period_ : nPairs_;
        for (uint32_t i0 = 0; i0 < residues; i0 += kSets) {
#pragma GCC unroll 8
            for (int s = 0; s < kSets; ++s) {
                if (i0 + s < residues) walk(i0 + s, acc[s]);
            }
        }
#pragma GCC unroll 8
        for (int q = 0; q < kBlocks; ++q) {
            __m512i sum = acc[0][q];
#pragma GCC unroll 8
            for (int s = 1; s < kSets; ++s) sum = _mm512_add_epi32(sum, acc[s][q]);
            sum = _mm512_srai_epi32(sum, 15);
            if (kMasked && q == kBlocks - 1) {
                _mm512_mask_storeu_epi32(out + 16 * q, lastMask_, sum);
            } else {
                store(out + 16 * q, sum);
            }
        }
    }

private:
    __m512i window(uint32_t i, int q) const {
        if (kMasked && q == kBlocks - 1) return _mm512_maskz_loadu_epi32(lastMask_, at_(i, q));
        return load(at_(i, q));
    }

    // Pairs i0, i0 + period, ... into acc.
    void walk(uint32_t i0, __m512i* acc) const {
        __m512i w[kBlocks];
#pragma GCC unroll 8
        for (int q = 0; q < kBlocks; ++q) w[q] = window(i0, q);
        for (uint32_t i = i0;;) {
            const __m512i p = _mm512_set1_epi32(pairs_[i]);
#pragma GCC unroll 8
            for (int q = 0; q < kBlocks; ++q) acc[q] = _mm512_dpwssd_epi32(acc[q], w[q], p);
            i += period_;
            if (i >= nPairs_) break;
            // A masked last block's vector is short of lanes the block
            // before it needs: that block loads its own.
            constexpr int kShifted = kMasked ? kBlocks - 2 : kBlocks - 1;
#pragma GCC unroll 8
            for (int q = 0; q < kShifted; ++q) w[q] = w[q + 1];
#pragma GCC unroll 8
            for (int q = kShifted < 0 ? 0 : kShifted; q < kBlocks; ++q) w[q] = window(i, q);
        }
    }

    At at_;
    const int32_t* pairs_;
    uint32_t nPairs_;
    uint32_t period_;
    __mmask16 lastMask_;
};

template <int kBlocks, int kSets, bool kMasked, typename At>
inline void runBlocks(At at, const int32_t* pairs, uint32_t nPairs, uint32_t period, uint32_t lastLanes,
                      int32_t* out) {
    BlockRun<kBlocks, kSets, kMasked, At>(at, pairs, nPairs, period, lastLanes).run(out);
}

// Eight blocks (128 outputs) keep enough chains in flight on their own.
constexpr int kBlocks = 8;
constexpr uint32_t kGroup = 16 * kBlocks;

// at(i, k): where pair i of the sixteen outputs from k reads.
template <typename At>
inline void filterAll(At at, const int32_t* pairs, uint32_t nPairs, uint32_t period, uint32_t nOut,
                      int32_t* out) {
    uint32_t k = 0;
    for (; k + kGroup <= nOut; k += kGroup) {
        runBlocks<kBlocks, 1, false>([at, k](uint32_t i, int q) { return at(i, k + 16 * q); }, pairs, nPairs,
                                     period, 16, out + k);
    }
    if (k == nOut) return;
    // The last outputs as one shorter run, its last block masked; fewer
    // blocks split their chains over more accumulator sets.
    const auto rest = [at, k](uint32_t i, int q) { return at(i, k + 16 * q); };
    const uint32_t left = nOut - k, blocks = (left + 15) / 16, lastLanes = left - 16 * (blocks - 1);
    switch (blocks) {
        case 1:
            return runBlocks<1, 4, true>(rest, pairs, nPairs, period, lastLanes, out + k);
        case 2:
            return runBlocks<2, 4, true>(rest, pairs, nPairs, period, lastLanes, out + k);
        case 3:
            return runBlocks<3, 3, true>(rest, pairs, nPairs, period, lastLanes, out + k);
        case 4:
            return runBlocks<4, 2, true>(rest, pairs, nPairs, period, lastLanes, out + k);
        case 5:
            return runBlocks<5, 2, true>(rest, pairs, nPairs, period, lastLanes, out + k);
        case 6:
            return runBlocks<6, 2, true>(rest, pairs, nPairs, period, lastLanes, out + k);
        case 7:
            return runBlocks<7, 2, true>(rest, pairs, nPairs, period, lastLanes, out + k);
        default:
            return runBlocks<8, 1, true>(rest, pairs, nPairs, period, lastLanes, out + k);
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

void hdrFirDecimate2Avx512(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps,
                           int32_t* out) {
    // Pair i multiplies inputs 2k + 2i and 2k + 2i + 1, oldest first: a
    // 32-lane load from x + 2k + 2i holds those pairs for outputs k to k + 15.
    const uint32_t nPairs = (nTaps + 1) / 2;
    int32_t pairs[(kHdrMaxTaps + 1) / 2];
    for (uint32_t i = 0; i < nPairs; ++i) pairs[i] = tapPair(taps, nTaps, i);
    // Sixteen pairs on, the same inputs serve the next block of outputs.
    filterAll([x](uint32_t i, uint32_t k) { return x + 2 * k + 2 * i; }, pairs, nPairs, 16, nOut, out);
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

void hdrFirDecimate3Avx512(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps,
                           int32_t* planes, int32_t* out) {
    if (nOut == 0) return;
    // Pair i starts at input t = 2i = 3a + r: plane r, element m + a. The
    // planes are laid out as the 256-bit kernel lays them out.
    const uint32_t nPairs = nTaps / 2;
    int32_t pairs[kHdrMaxTaps / 2];
    uint32_t offsets[kHdrMaxTaps / 2];
    uint32_t used[3] = {0, 0, 0};  // elements each plane needs beyond nOut - 1
    const uint32_t planeLength = nOut + nTaps / 3 + kHdrPlanePad;
    for (uint32_t i = 0, r = 0, a = 0; i < nPairs; ++i) {
        pairs[i] =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(taps[nTaps - 1 - 2 * i])) |
                                 static_cast<uint32_t>(static_cast<uint16_t>(taps[nTaps - 2 - 2 * i])) << 16);
        offsets[i] = r * planeLength + a;
        used[r] = a + 1;
        r += 2;  // the next pair starts two inputs on
        if (r >= 3) r -= 3, ++a;
    }
    for (uint32_t r = 0; r < 3; ++r) {
        const uint32_t length = used[r] == 0 ? 0 : nOut - 1 + used[r];
        fillPairPlane(x, r, length, planes + r * planeLength);
    }
    // Twenty-four pairs on (48 inputs, 16 outputs), the same plane sixteen elements on.
    filterAll([planes, &offsets](uint32_t i, uint32_t k) { return planes + offsets[i] + k; }, pairs, nPairs,
              24, nOut, out);
}

bool hdrNarrowExactAvx512(const int32_t* x, uint32_t n, int16_t* out) {
    const __m512i low = _mm512_set1_epi32(-32768), high = _mm512_set1_epi32(32767);
    __mmask16 outside = 0;
    for (uint32_t k = 0; k < n; k += 16) {
        const __mmask16 m = firstLanes(n - k);
        const __m512i a = _mm512_maskz_loadu_epi32(m, x + k);
        outside |= _mm512_cmpgt_epi32_mask(a, high) | _mm512_cmpgt_epi32_mask(low, a);
        _mm512_mask_cvtsepi32_storeu_epi16(out + k, m, a);
    }
    return outside == 0;
}

#endif

}  // namespace zovizid::device::rspdx
