// The NCO path's oscillator: Q15 cosine and minus sine of a phase that
// advances by a fixed step and wraps at 2 pi, as
//   c = round(32767 cos(phase)), s = round(-32767 sin(phase)),
// rounded half away from zero, with phase accumulated one step at a time.
//
// Sine and cosine per sample cost more than the rest of the path, so the
// values come from phasors rotated by a fixed angle, set again from the
// accumulated phase every kRenormalise samples. Between those points the
// recursion strays by less than 1e-7 of a Q15 step (the accumulated phase
// itself by at most kRenormalise half units in its last place from the
// ideal k * step, which is 4e-8 of a Q15 step); where a value lies within 1e-6
// that close to a rounding boundary it is computed directly from the
// accumulated phase, so every output equals the direct formula's.
#pragma once

#include <cstdint>

#include "core/device/rspdx/HdrKernels.h"
#include "core/device/rspdx/HdrPhases.h"

namespace zovizid::device::rspdx {

class HdrOscillator {
public:
    static constexpr uint32_t kRenormalise = HdrPhaseSequence::kMaxBlock;  // samples between exact phasors
    static constexpr uint32_t kLanes = 4;                                  // phasors rotated side by side
    static constexpr uint32_t kWideLanes = kHdrAvx2Lanes;                  // the same with AVX2
    static constexpr uint32_t kWidestLanes = kHdrAvx512Lanes;              // and with AVX-512

    // Phase 0, advancing by stepRad per sample.
    void reset(double stepRad);
    // The next n values of each plane.
    void fill(int32_t* cosQ15, int32_t* minusSinQ15, uint32_t n);

    double phase() const { return phases_.phase(); }
    // Phases that came from a confirmed guess rather than one step at a time.
    uint64_t guessedPhases() const { return phases_.guessed(); }
    // Values that lay too near a rounding boundary and were computed directly.
    uint64_t directValues() const { return direct_; }

private:
    void fillChunk(int32_t* cosQ15, int32_t* minusSinQ15, uint32_t n);

    HdrPhaseSequence phases_;
    double laneCos_ = 1.0, laneSin_ = 0.0;                            // the rotation of kLanes steps
    double wideCos_ = 1.0, wideSin_ = 0.0;                            // the rotation of kWideLanes steps
    double widestCos_ = 1.0, widestSin_ = 0.0;                        // the rotation of kWidestLanes steps
    double turnCos_[kWidestLanes] = {}, turnSin_[kWidestLanes] = {};  // of 0 .. kWidestLanes - 1 steps
    uint64_t direct_ = 0;
};

// round(32767 * v) half away from zero: the direct formula.
int32_t hdrQ15(double v);

}  // namespace zovizid::device::rspdx
