// The preparation the firDecimate kernels share: the taps folded into
// entries, and the input split into one plane per phase of the stride.
//
// All of it is integer arithmetic modulo 2^32, so folding mirror taps,
// dropping zero taps and reading from planes leave every output unchanged.
#pragma once

#include <cstdint>

namespace zovizid::dsp {

// The longest filter in use is the HDR filter bank's 140 taps.
inline constexpr std::uint32_t kFirFastMaxTaps = 144;
inline constexpr std::uint32_t kFirFastMaxStride = 4;
inline constexpr std::uint32_t kFirChunkOutputs = 512;
// A chunk's outputs plus the older samples the longest filter reaches back
// to at stride 2, plus the avx2 set's last vector: 512 + 71 + 8, rounded up.
inline constexpr std::uint32_t kFirPlaneLength = 592;

// One product term of every output: tap times the sample at offA, plus the
// sample at offB when the mirror tap had the same value (offB < 0: none).
// Offsets are relative to the chunk's base for its first output.
struct FirTerm {
    std::int32_t tap;
    std::int32_t offA;
    std::int32_t offB;
};

// A non-zero tap, and the index of its mirror tap when that has the same value.
struct FirTapPair {
    std::int32_t tap;
    std::uint32_t k;       // tap index
    std::int32_t mirror;   // mirror tap index with the same value, or -1
};
// The taps walked from both ends at once; zero taps dropped. Returns the count.
std::uint32_t foldTaps(const std::int32_t* taps, std::uint32_t nTaps, FirTapPair* pairs);

// The bulk of a plane fill, for strides 2 to 4: elements m in [from, to) of
// every plane, to - from a multiple of 4, from x0 (element 0 of plane 0).
// Reads only elements the planes take. Returns a bit per plane with a
// non-zero element among them.
using FirPlaneFill = std::uint32_t (*)(const std::int32_t* x0, std::uint32_t stride, std::uint32_t from,
                                       std::uint32_t to, std::int32_t* planes);
#if defined(__x86_64__)
std::uint32_t firPlaneFillSse2(const std::int32_t* x0, std::uint32_t stride, std::uint32_t from, std::uint32_t to,
                               std::int32_t* planes);
#endif

// The planes of one chunk for strides 2 to 4: plane p holds at element m
// x[(first + m - history) * stride - p] for m < count + history, where
// history = (nTaps - 1) / stride, from the first element a tap of that phase
// reads. Returns a bit per plane whose read elements are all zero. The
// kernel set's own fill does the bulk of the elements.
std::uint32_t fillFirPlanes(const std::int32_t* x, std::uint32_t first, std::uint32_t count, std::uint32_t stride,
                            std::uint32_t nTaps, std::int32_t* planes, FirPlaneFill fill);

// The terms of one chunk. For stride 1 the base is x + first - (nTaps - 1);
// for larger strides it is the planes, whose zero bits drop the reads of
// planes holding only zeros. Returns the count.
std::uint32_t firTermsForChunk(const FirTapPair* pairs, std::uint32_t nPairs, std::uint32_t nTaps,
                               std::uint32_t stride, std::uint32_t zeroPlanes, FirTerm* terms);

// For 16-bit multiply-adds (pmaddwd, used by the sse2 set): when the taps and a chunk's inputs
// all fit in int16, one instruction forms tapA * in[offA] + tapB * in[offB]
// per lane, exactly modulo 2^32 (its one overflow, 2 * 2^30, wraps to what
// the 32-bit sum would). A folded term is one pair; single terms are paired
// with each other, a last odd one with a zero tap.
struct FirMaddPair {
    std::int32_t offA;
    std::int32_t offB;
    std::int32_t taps;  // tapA in the low 16 bits, tapB in the high 16 bits
};
std::uint32_t firMaddPairs(const FirTerm* terms, std::uint32_t nTerms, FirMaddPair* pairs);

bool firTapsFitInt16(const std::int32_t* taps, std::uint32_t nTaps);

// The folded taps and the terms of the last chunk, kept between calls by a
// holder that filters short blocks through one filter: the preparation is
// redone only when the taps, the stride or a chunk's zero planes differ.
// The taps are compared by value, so a holder may change them at any time.
class FirTermCache {
public:
    // The folded taps of taps; their count in nPairs.
    const FirTapPair* pairsFor(const std::int32_t* taps, std::uint32_t nTaps, std::uint32_t& nPairs);
    // The terms of a chunk of the taps last given to pairsFor; their count in nTerms.
    const FirTerm* termsFor(std::uint32_t stride, std::uint32_t zeroPlanes, std::uint32_t& nTerms);

private:
    std::int32_t taps_[kFirFastMaxTaps];
    std::uint32_t nTaps_ = 0;  // 0: nothing kept
    std::uint32_t nPairs_ = 0;
    bool termsKept_ = false;
    std::uint32_t stride_ = 0;
    std::uint32_t zeroPlanes_ = 0;
    std::uint32_t nTerms_ = 0;
    FirTapPair pairs_[kFirFastMaxTaps];
    FirTerm terms_[kFirFastMaxTaps];
};

}  // namespace zovizid::dsp
