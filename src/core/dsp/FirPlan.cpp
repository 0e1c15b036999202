// The vector sets exist on x86-64 only, and so does their preparation.
#if defined(__x86_64__)

#include "core/dsp/FirPlan.h"

#include <cstring>

#include <xmmintrin.h>
#include <emmintrin.h>

namespace zovizid::dsp {

std::uint32_t foldTaps(const std::int32_t* taps, std::uint32_t nTaps, FirTapPair* pairs) {
    std::uint32_t count = 0;
    if (nTaps == 0) {
        return 0;
    }
    std::uint32_t lo = 0;
    std::uint32_t hi = nTaps - 1;
    while (lo < hi) {
        if (taps[lo] == taps[hi]) {
            if (taps[lo] != 0) {
                pairs[count++] = {taps[lo], lo, static_cast<std::int32_t>(hi)};
            }
        } else {
            if (taps[lo] != 0) {
                pairs[count++] = {taps[lo], lo, -1};
            }
            if (taps[hi] != 0) {
                pairs[count++] = {taps[hi], hi, -1};
            }
        }
        ++lo;
        --hi;
    }
    if (lo == hi && taps[lo] != 0) {
        pairs[count++] = {taps[lo], lo, -1};
    }
    return count;
}

namespace {

// Stride 3: plane p reads x0[3m - p], so the twelve samples from x0 + 3m - 2
// hold elements m to m + 3 of all three planes, two shuffles per plane. The
// accumulators stay in registers: kept in memory, each step waited on the last.
void fillThree(const std::int32_t* x0, std::uint32_t from, std::uint32_t to, std::int32_t* planes, __m128i* any) {
    __m128i any0 = any[0];
    __m128i any1 = any[1];
    __m128i any2 = any[2];
    std::int32_t* plane0 = planes;
    std::int32_t* plane1 = planes + kFirPlaneLength;
    std::int32_t* plane2 = planes + 2 * kFirPlaneLength;
    for (std::uint32_t m = from; m < to; m += 4) {
        const std::int32_t* b = x0 + static_cast<std::int64_t>(m) * 3 - 2;
        const __m128 v0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        const __m128 v1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4)));
        const __m128 v2 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8)));
        const __m128 b6to9 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(1, 0, 3, 2));
        const __m128i p2 = _mm_castps_si128(_mm_shuffle_ps(v0, b6to9, _MM_SHUFFLE(3, 0, 3, 0)));  // b0 b3 b6 b9
        const __m128 b1b4 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(0, 0, 1, 1));
        const __m128 b7b10 = _mm_shuffle_ps(v1, v2, _MM_SHUFFLE(2, 2, 3, 3));
        const __m128i p1 = _mm_castps_si128(_mm_shuffle_ps(b1b4, b7b10, _MM_SHUFFLE(2, 0, 2, 0)));  // b1 b4 b7 b10
        const __m128 b2b5 = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(1, 1, 2, 2));
        const __m128 b8b11 = _mm_shuffle_ps(v2, v2, _MM_SHUFFLE(3, 3, 0, 0));
        const __m128i p0 = _mm_castps_si128(_mm_shuffle_ps(b2b5, b8b11, _MM_SHUFFLE(2, 0, 2, 0)));  // b2 b5 b8 b11
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane0 + m), p0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane1 + m), p1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane2 + m), p2);
        any0 = _mm_or_si128(any0, p0);
        any1 = _mm_or_si128(any1, p1);
        any2 = _mm_or_si128(any2, p2);
    }
    any[0] = any0;
    any[1] = any1;
    any[2] = any2;
}

// Stride 2: plane 0 reads x0[2m] and plane 1 x0[2m - 1], two loads and a
// shuffle each per step of four elements.
void fillTwo(const std::int32_t* x0, std::uint32_t from, std::uint32_t to, std::int32_t* planes, __m128i* any) {
    __m128i any0 = any[0];
    __m128i any1 = any[1];
    std::int32_t* plane0 = planes;
    std::int32_t* plane1 = planes + kFirPlaneLength;
    for (std::uint32_t m = from; m < to; m += 4) {
        const std::int32_t* at = x0 + static_cast<std::int64_t>(m) * 2;  // element m of plane 0
        const __m128 c = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1)));
        const __m128 d = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 3)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(c, d, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane0 + m), even);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane1 + m), odd);
        any0 = _mm_or_si128(any0, even);
        any1 = _mm_or_si128(any1, odd);
    }
    any[0] = any0;
    any[1] = any1;
}

// Stride 4: the four samples from x0 + 4m - 3 transposed, column k holding
// x0[4m - 3 + k], which is plane 3 - k.
void fillFour(const std::int32_t* x0, std::uint32_t from, std::uint32_t to, std::int32_t* planes, __m128i* any) {
    __m128i any0 = any[0];
    __m128i any1 = any[1];
    __m128i any2 = any[2];
    __m128i any3 = any[3];
    for (std::uint32_t m = from; m < to; m += 4) {
        const std::int32_t* at = x0 + static_cast<std::int64_t>(m) * 4;  // element m of plane 0
        __m128 r0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 3)));
        __m128 r1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)));
        __m128 r2 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 5)));
        __m128 r3 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 9)));
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128i p0 = _mm_castps_si128(r3);
        const __m128i p1 = _mm_castps_si128(r2);
        const __m128i p2 = _mm_castps_si128(r1);
        const __m128i p3 = _mm_castps_si128(r0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + m), p0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + kFirPlaneLength + m), p1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + 2 * kFirPlaneLength + m), p2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes + 3 * kFirPlaneLength + m), p3);
        any0 = _mm_or_si128(any0, p0);
        any1 = _mm_or_si128(any1, p1);
        any2 = _mm_or_si128(any2, p2);
        any3 = _mm_or_si128(any3, p3);
    }
    any[0] = any0;
    any[1] = any1;
    any[2] = any2;
    any[3] = any3;
}

}  // namespace

std::uint32_t firPlaneFillSse2(const std::int32_t* x0, std::uint32_t stride, std::uint32_t from, std::uint32_t to,
                               std::int32_t* planes) {
    __m128i any[kFirFastMaxStride] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                                      _mm_setzero_si128()};
    switch (stride) {
        case 2: fillTwo(x0, from, to, planes, any); break;
        case 3: fillThree(x0, from, to, planes, any); break;
        case 4: fillFour(x0, from, to, planes, any); break;
        default: return 0;
    }
    std::uint32_t nonZero = 0;
    for (std::uint32_t p = 0; p < stride; ++p) {
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(any[p], _mm_setzero_si128())) != 0xFFFF) {
            nonZero |= 1u << p;
        }
    }
    return nonZero;
}

std::uint32_t fillFirPlanes(const std::int32_t* x, std::uint32_t first, std::uint32_t count, std::uint32_t stride,
                            std::uint32_t nTaps, std::int32_t* planes, FirPlaneFill fill) {
    const std::uint32_t history = (nTaps - 1) / stride;
    const std::uint32_t length = count + history;
    const std::int32_t* x0 = x + (static_cast<std::int64_t>(first) - history) * stride;
    // A plane's oldest taps reach back less far than the longest lag:
    // elements before its start are never read, and reading x there would
    // go in front of the history the caller keeps.
    std::uint32_t starts[kFirFastMaxStride];
    std::uint32_t vectorFrom = 0;
    for (std::uint32_t p = 0; p < stride; ++p) {
        starts[p] = p < nTaps ? history - (nTaps - 1 - p) / stride : length;
        vectorFrom = starts[p] > vectorFrom ? starts[p] : vectorFrom;
    }
    std::uint32_t vectorTo = vectorFrom;
    if (stride >= 2 && stride <= 4 && vectorFrom < length) {
        vectorTo = vectorFrom + (length - vectorFrom) / 4 * 4;
    }
    const std::uint32_t nonZero = vectorTo > vectorFrom ? fill(x0, stride, vectorFrom, vectorTo, planes) : 0;
    std::uint32_t zeroPlanes = 0;
    for (std::uint32_t p = 0; p < stride; ++p) {
        std::int32_t* plane = planes + p * kFirPlaneLength;
        const std::int32_t* src = x0 - p;
        std::int32_t anyBits = 0;
        for (std::uint32_t m = 0; m < starts[p] && m < length; ++m) {
            plane[m] = 0;
        }
        for (std::uint32_t m = starts[p]; m < length; ++m) {
            if (m == vectorFrom) {
                m = vectorTo;
                if (m >= length) {
                    break;
                }
            }
            const std::int32_t v = src[static_cast<std::int64_t>(m) * stride];
            plane[m] = v;
            anyBits |= v;
        }
        if (anyBits == 0 && ((nonZero >> p) & 1u) == 0) {
            zeroPlanes |= 1u << p;
        }
    }
    return zeroPlanes;
}

namespace {

// Where tap k of output 0 reads, relative to the chunk's base, or -1 when
// it reads a plane that holds only zeros. The strides the planes serve are
// divided by constants: a division by a variable cost as much as the outputs
// of a short chunk.
std::int32_t offsetOf(std::uint32_t k, std::uint32_t nTaps, std::uint32_t stride, std::uint32_t zeroPlanes) {
    if (stride == 1) {
        return static_cast<std::int32_t>(nTaps - 1 - k);
    }
    std::uint32_t history = 0, plane = 0, lag = 0;
    switch (stride) {
        case 2: history = (nTaps - 1) / 2; plane = k % 2; lag = k / 2; break;
        case 3: history = (nTaps - 1) / 3; plane = k % 3; lag = k / 3; break;
        case 4: history = (nTaps - 1) / 4; plane = k % 4; lag = k / 4; break;
        default: history = (nTaps - 1) / stride; plane = k % stride; lag = k / stride; break;
    }
    if ((zeroPlanes >> plane) & 1u) {
        return -1;
    }
    return static_cast<std::int32_t>(plane * kFirPlaneLength + history - lag);
}

}  // namespace

const FirTapPair* FirTermCache::pairsFor(const std::int32_t* taps, std::uint32_t nTaps, std::uint32_t& nPairs) {
    const bool same = nTaps == nTaps_ && std::memcmp(taps, taps_, sizeof(std::int32_t) * nTaps) == 0;
    if (!same) {
        nTaps_ = nTaps;
        std::memcpy(taps_, taps, sizeof(std::int32_t) * nTaps);
        nPairs_ = foldTaps(taps, nTaps, pairs_);
        termsKept_ = false;
    }
    nPairs = nPairs_;
    return pairs_;
}

const FirTerm* FirTermCache::termsFor(std::uint32_t stride, std::uint32_t zeroPlanes, std::uint32_t& nTerms) {
    if (!termsKept_ || stride != stride_ || zeroPlanes != zeroPlanes_) {
        nTerms_ = firTermsForChunk(pairs_, nPairs_, nTaps_, stride, zeroPlanes, terms_);
        stride_ = stride;
        zeroPlanes_ = zeroPlanes;
        termsKept_ = true;
    }
    nTerms = nTerms_;
    return terms_;
}

std::uint32_t firTermsForChunk(const FirTapPair* pairs, std::uint32_t nPairs, std::uint32_t nTaps,
                               std::uint32_t stride, std::uint32_t zeroPlanes, FirTerm* terms) {
    std::uint32_t count = 0;
    for (std::uint32_t e = 0; e < nPairs; ++e) {
        std::int32_t a = offsetOf(pairs[e].k, nTaps, stride, zeroPlanes);
        std::int32_t b = pairs[e].mirror < 0
                             ? -1
                             : offsetOf(static_cast<std::uint32_t>(pairs[e].mirror), nTaps, stride, zeroPlanes);
        if (a < 0) {
            a = b;
            b = -1;
        }
        if (a >= 0) {
            terms[count++] = {pairs[e].tap, a, b};
        }
    }
    return count;
}

namespace {

std::int32_t packTaps(std::int32_t tapA, std::int32_t tapB) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(tapB) << 16) |
                                     (static_cast<std::uint32_t>(tapA) & 0xFFFFu));
}

}  // namespace

std::uint32_t firMaddPairs(const FirTerm* terms, std::uint32_t nTerms, FirMaddPair* pairs) {
    std::uint32_t count = 0;
    const FirTerm* waiting = nullptr;
    for (std::uint32_t e = 0; e < nTerms; ++e) {
        const FirTerm& t = terms[e];
        if (t.offB >= 0) {
            pairs[count++] = {t.offA, t.offB, packTaps(t.tap, t.tap)};
        } else if (waiting == nullptr) {
            waiting = &t;
        } else {
            pairs[count++] = {waiting->offA, t.offA, packTaps(waiting->tap, t.tap)};
            waiting = nullptr;
        }
    }
    if (waiting != nullptr) {
        pairs[count++] = {waiting->offA, waiting->offA, packTaps(waiting->tap, 0)};
    }
    return count;
}

bool firTapsFitInt16(const std::int32_t* taps, std::uint32_t nTaps) {
    for (std::uint32_t k = 0; k < nTaps; ++k) {
        if (taps[k] < -32768 || taps[k] > 32767) {
            return false;
        }
    }
    return true;
}

}  // namespace zovizid::dsp

#endif  // x86-64: only its vector sets prepare their filters here
