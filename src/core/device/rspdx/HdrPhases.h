// The NCO path's phase, accumulated one double addition a sample and wrapped
// at 2 pi, for blocks of samples: the values the oscillator's definition
// takes its sine and cosine of.
//
// Done one sample after another, the additions form a chain the processor
// cannot overlap, and that chain costs more than the rest of the oscillator.
// So the phases of a stretch of samples are first guessed from those `lag`
// samples earlier, moved by the difference last seen at that distance (lag
// steps come closest to whole turns of 2 pi, so that difference rarely
// changes), and then checked side by side: each must be what one more step
// from its predecessor gives. Where all of a group are, they are the chain's
// values, bit for bit, by induction from the last known phase; a group with
// a wrong guess is computed one step at a time.
#pragma once

#include <cstdint>
#include <numbers>

namespace zovizid::device::rspdx {

class HdrPhaseSequence {
public:
    static constexpr uint32_t kMaxBlock = 2048;  // phases per call
    static constexpr uint32_t kMinLag = 128;     // guesses read values stored long before
    static constexpr uint32_t kMaxLag = 1024;

    // Phase 0, advancing by stepRad per sample.
    void reset(double stepRad);
    // The phases of the next n (at most kMaxBlock) samples.
    const double* next(uint32_t n);

    // The next sample's phase.
    double phase() const { return phase_; }
    uint32_t lag() const { return lag_; }
    // Phases that came from a confirmed guess.
    uint64_t guessed() const { return guessed_; }

private:
    double phase_ = 0.0;
    double step_ = 0.0;
    uint32_t lag_ = kMinLag;
    uint32_t known_ = 0;    // phases held in front of the block
    double lagStep_ = 0.0;  // the last difference seen across lag samples
    uint64_t guessed_ = 0;
    // The last kMaxLag phases, then the block.
    alignas(64) double values_[kMaxLag + kMaxBlock] = {};
};

// Internal to each file that includes it: files built for wider vector
// sets include this too, and a shared out-of-line copy could then be one
// that this processor cannot run.
namespace {

// One step of the chain.
inline double hdrNextPhase(double p, double step) {
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    p += step;
    return p >= kTwoPi ? p - kTwoPi : p;
}

}  // namespace

}  // namespace zovizid::device::rspdx
