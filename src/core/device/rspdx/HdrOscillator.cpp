#include "core/device/rspdx/HdrOscillator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrKernelsAvx512.h"

namespace zovizid::device::rspdx {

namespace {

constexpr double kScale = 32767.0;
// How close to a half a scaled value may lie before the recursion's value
// is not trusted to round the same way. Over kRenormalise samples the
// recursion's own error stays below 1e-8 of a Q15 step, and the accumulated
// phase's distance from the ideal k * step below 4e-8.
constexpr double kBoundaryMargin = 1e-6;

// Lanes in pairs, in the compiler's vector types: vector instructions where
// the processor has them, plain arithmetic elsewhere.
using V2d = double __attribute__((vector_size(16)));
using V2l = int64_t __attribute__((vector_size(16)));
using V2i = int32_t __attribute__((vector_size(8)));

constexpr int64_t kSignBit = INT64_MIN;

// 0.5 with the sign of each lane: adding it and truncating rounds half away from zero.
inline V2d halfWithSignOf(V2d v) {
    const V2d half = {0.5, 0.5};
    return (V2d)((V2l)half | ((V2l)v & kSignBit));
}

inline V2d magnitude(V2d v) {
    return (V2d)((V2l)v & ~kSignBit);
}

// Rounds a pair of scaled values into out; marks in doubtful the lanes that
// lay within the margin of a half.
inline void roundPair(V2d v, int32_t* out, V2l& doubtful) {
    const V2i r = __builtin_convertvector(v + halfWithSignOf(v), V2i);  // |v| <= 32767
    const V2d margin = {kBoundaryMargin, kBoundaryMargin};
    doubtful |= magnitude(magnitude(v - __builtin_convertvector(r, V2d)) - 0.5) < margin;
    std::memcpy(out, &r, sizeof r);
}

}  // namespace

int32_t hdrQ15(double v) {
    return static_cast<int32_t>(std::lround(kScale * v));
}

void HdrOscillator::reset(double stepRad) {
    phases_.reset(stepRad);
    laneCos_ = std::cos(kLanes * stepRad);
    laneSin_ = std::sin(kLanes * stepRad);
    wideCos_ = std::cos(kWideLanes * stepRad);
    wideSin_ = std::sin(kWideLanes * stepRad);
    widestCos_ = std::cos(kWidestLanes * stepRad);
    widestSin_ = std::sin(kWidestLanes * stepRad);
    for (uint32_t k = 0; k < kWidestLanes; ++k) {
        turnCos_[k] = std::cos(k * stepRad);
        turnSin_[k] = std::sin(k * stepRad);
    }
}

void HdrOscillator::fill(int32_t* cosQ15, int32_t* minusSinQ15, uint32_t n) {
    for (uint32_t done = 0; done < n; done += kRenormalise) {
        const uint32_t chunk = n - done < kRenormalise ? n - done : kRenormalise;
        fillChunk(cosQ15 + done, minusSinQ15 + done, chunk);
    }
}

void HdrOscillator::fillChunk(int32_t* cosOut, int32_t* sinOut, uint32_t n) {
    // The accumulated phase of every sample, as the direct formula has it.
    const double* phases = phases_.next(n);
    if (n >= kWideLanes && hdrWideKernels()) {
        const bool widest = (hdrWidth() == HdrWidth::avx512);
        if ((widest ? hdrOscillatorChunkAvx512 : hdrOscillatorChunk)(
                phases, turnCos_, turnSin_, widest ? widestCos_ : wideCos_, widest ? widestSin_ : wideSin_,
                kBoundaryMargin, cosOut, sinOut, n)) {
            return;
        }
        // Rare: a value near a rounding boundary; the whole chunk directly.
        direct_ += n;
        for (uint32_t k = 0; k < n; ++k) {
            cosOut[k] = hdrQ15(std::cos(phases[k]));
            sinOut[k] = hdrQ15(-std::sin(phases[k]));
        }
        return;
    }

    uint32_t k = 0;
    if (n >= kLanes) {
        constexpr uint32_t kPairs = kLanes / 2;
        V2d c[kPairs], s[kPairs];
        for (uint32_t l = 0; l < kLanes; ++l) {
            c[l / 2][l % 2] = std::cos(phases[l]);
            s[l / 2][l % 2] = std::sin(phases[l]);
        }
        const V2d rotCos = {laneCos_, laneCos_};
        const V2d rotSin = {laneSin_, laneSin_};
        const V2d scale = {kScale, kScale};
        V2l doubtful[kPairs] = {};
        for (; k + kLanes <= n; k += kLanes) {
            for (uint32_t h = 0; h < kPairs; ++h) {
                roundPair(scale * c[h], cosOut + k + 2 * h, doubtful[h]);
                roundPair(-scale * s[h], sinOut + k + 2 * h, doubtful[h]);
                const V2d nc = c[h] * rotCos - s[h] * rotSin;
                s[h] = s[h] * rotCos + c[h] * rotSin;
                c[h] = nc;
            }
        }
        const V2l any = doubtful[0] | doubtful[1];
        if ((any[0] | any[1]) != 0) {
            k = 0;  // rare: the whole chunk directly
        }
    }
    direct_ += n - k;
    for (; k < n; ++k) {
        cosOut[k] = hdrQ15(std::cos(phases[k]));
        sinOut[k] = hdrQ15(-std::sin(phases[k]));
    }
}

}  // namespace zovizid::device::rspdx
