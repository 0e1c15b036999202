// The folded taps, phase planes and terms of the firDecimate kernels: plain
// code, built for every processor (the scalar set uses it too).
#include "core/dsp/FirPlan.h"

#include <cstring>

namespace zovizid::dsp {

// Both indices step inward together, so tap k is compared with tap nTaps - 1 - k. The taps {-6, 0,
// 9, 0, -6} give {-6, 0, 4} and {9, 2, -1}. Ends that differ become single entries, so asymmetric
// filters work too; pairs needs room for up to nTaps entries.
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

std::uint32_t fillFirPlanes(const std::int32_t* x, std::uint32_t first, std::uint32_t count, std::uint32_t stride,
                            std::uint32_t nTaps, std::int32_t* planes, FirPlaneFill fill) {
    const std::uint32_t history = (nTaps - 1) / stride;
    const std::uint32_t length = count + history;
    // Signed 64-bit arithmetic, because first can be smaller than history; x0 then lies in front
    // of x, in the caller's history.
    const std::int32_t* x0 = x + (static_cast<std::int64_t>(first) - history) * stride;
    // A plane's oldest taps reach back less far than the longest lag:
    // elements before its start are never read, and reading x there would
    // go in front of the history the caller keeps.
    std::uint32_t starts[kFirFastMaxStride];
    std::uint32_t vectorFrom = 0;
    for (std::uint32_t p = 0; p < stride; ++p) {
        // With 23 taps at stride 2, history is 11: plane 0 starts at 11 - 22 / 2 = 0 and plane 1
        // at 11 - 21 / 2 = 1. A plane that no tap falls in starts at length, so it is all filler
        // and reported as zero.
        starts[p] = p < nTaps ? history - (nTaps - 1 - p) / stride : length;
        vectorFrom = starts[p] > vectorFrom ? starts[p] : vectorFrom;
    }
    std::uint32_t vectorTo = vectorFrom;
    if (stride >= 2 && stride <= 4 && vectorFrom < length) {
        // The fill begins where every plane has readable samples and takes whole groups of four. A
        // length of 523 from element 1 gives vectorTo 521, leaving 521 and 522 to the loop below.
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
                // Jumps over the elements fill has already written; their non-zero bits come from
                // its return value.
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
    // With 23 taps at stride 2, tap 3 is in plane 1 at lag 1: 592 + 11 - 1 = 602.
    return static_cast<std::int32_t>(plane * kFirPlaneLength + history - lag);
}

}  // namespace

const FirTapPair* FirTermCache::pairsFor(const std::int32_t* taps, std::uint32_t nTaps, std::uint32_t& nPairs) {
    // nTaps_ starts at 0, so the first non-empty filter differs by length and memcmp does not read
    // an unfilled taps_. nTaps must not exceed kFirFastMaxTaps, the size of the copy.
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
    // The zero bits belong to the key: once a silent plane carries signal, the reads dropped for
    // it must come back.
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
        // A term marks a missing read in offB alone, so the mirror's read moves to the front. With
        // 108 taps at stride 2 and plane 0 zero, equal taps 0 and 107 become one read at 592.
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
    // The mask keeps a negative tapA's sign bits out of the upper half: taps -1 and 2 pack to
    // 0x0002FFFF.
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
            // Singles pair up in order of arrival even with folded terms between them; the sum
            // does not depend on the order.
            pairs[count++] = {waiting->offA, t.offA, packTaps(waiting->tap, t.tap)};
            waiting = nullptr;
        }
    }
    if (waiting != nullptr) {
        // The zero tap cancels the second read, but it is still performed, so it repeats an offset
        // known to be readable.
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
