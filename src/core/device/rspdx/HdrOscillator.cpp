#include "core/device/rspdx/HdrOscillator.h"

#include <cmath>
#include <numbers>

namespace zovizid::device::rspdx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kScale = 32767.0;
// How close to a half a scaled value may lie before the recursion's value
// is not trusted to round the same way. The recursion's own error after
// kRenormalise steps is below 1e-8 of a Q15 step.
constexpr double kBoundaryMargin = 1e-6;

// The nearest integer of v (half away from zero) and whether v lies within
// the margin of a half, where the recursion might round the other way.
inline int32_t roundNear(double v, bool& doubtful) {
    const int32_t r = static_cast<int32_t>(v + (v >= 0.0 ? 0.5 : -0.5));  // |v| <= 32767
    doubtful |= std::fabs(std::fabs(v - static_cast<double>(r)) - 0.5) < kBoundaryMargin;
    return r;
}

}  // namespace

int32_t hdrQ15(double v) { return static_cast<int32_t>(std::lround(kScale * v)); }

void HdrOscillator::reset(double stepRad) {
    phase_ = 0.0;
    step_ = stepRad;
    laneCos_ = std::cos(kLanes * stepRad);
    laneSin_ = std::sin(kLanes * stepRad);
}

void HdrOscillator::fill(int32_t* cosQ15, int32_t* minusSinQ15, uint32_t n) {
    for (uint32_t done = 0; done < n; done += kRenormalise) {
        const uint32_t chunk = n - done < kRenormalise ? n - done : kRenormalise;
        fillChunk(cosQ15 + done, minusSinQ15 + done, chunk);
    }
}

void HdrOscillator::fillChunk(int32_t* cosOut, int32_t* sinOut, uint32_t n) {
    // The accumulated phase of every sample, as the direct formula has it.
    double p = phase_;
    for (uint32_t k = 0; k < n; ++k) {
        phases_[k] = p;
        p += step_;
        if (p >= kTwoPi) p -= kTwoPi;
    }
    phase_ = p;

    double c[kLanes], s[kLanes];
    for (uint32_t l = 0; l < kLanes; ++l) {
        const double a = l < n ? phases_[l] : 0.0;
        c[l] = std::cos(a);
        s[l] = std::sin(a);
    }
    uint32_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        bool doubtful = false;
        for (uint32_t l = 0; l < kLanes; ++l) {
            cosOut[k + l] = roundNear(kScale * c[l], doubtful);
            sinOut[k + l] = roundNear(-kScale * s[l], doubtful);
            const double nc = c[l] * laneCos_ - s[l] * laneSin_;
            s[l] = s[l] * laneCos_ + c[l] * laneSin_;
            c[l] = nc;
        }
        if (doubtful) {
            for (uint32_t l = 0; l < kLanes; ++l) {
                cosOut[k + l] = hdrQ15(std::cos(phases_[k + l]));
                sinOut[k + l] = hdrQ15(-std::sin(phases_[k + l]));
            }
            direct_ += kLanes;
        }
    }
    for (; k < n; ++k) {
        cosOut[k] = hdrQ15(std::cos(phases_[k]));
        sinOut[k] = hdrQ15(-std::sin(phases_[k]));
    }
}

}  // namespace zovizid::device::rspdx
