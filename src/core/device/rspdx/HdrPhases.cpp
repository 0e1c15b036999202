#include "core/device/rspdx/HdrPhases.h"

#include <cmath>
#include <cstring>

#include "core/device/rspdx/HdrKernels.h"

namespace zovizid::device::rspdx {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The lag whose steps come closest to whole turns; the shortest of equals.
uint32_t closestToWholeTurns(double step) {
    uint32_t best = HdrPhaseSequence::kMinLag;
    double bestGap = kTwoPi;
    for (uint32_t lag = HdrPhaseSequence::kMinLag; lag <= HdrPhaseSequence::kMaxLag; ++lag) {
        const double turn = std::fmod(lag * step, kTwoPi);
        const double gap = std::fmin(turn, kTwoPi - turn);
        if (gap < bestGap * 0.999) {
            best = lag;
            bestGap = gap;
        }
    }
    return best;
}

}  // namespace

void HdrPhaseSequence::reset(double stepRad) {
    phase_ = 0.0;
    step_ = stepRad;
    lag_ = closestToWholeTurns(stepRad);
    known_ = 0;
    lagStep_ = 0.0;
}

const double* HdrPhaseSequence::next(uint32_t n) {
    double* block = values_ + kMaxLag;
    if (n == 0) return block;
    block[0] = phase_;
    // Guesses need the phase lag samples back; until the history holds it,
    // and where the processor has no vector check, one step at a time.
    const uint32_t firstGuess = known_ >= lag_ ? 1 : lag_ - known_;
    const uint32_t stepped = hdrWideKernels() && firstGuess < n ? firstGuess : n;
    for (uint32_t k = 1; k < stepped; ++k) block[k] = hdrNextPhase(block[k - 1], step_);
    if (stepped < n) guessed_ += hdrGuessedPhases(block, stepped, n, step_, lag_, lagStep_);
    phase_ = hdrNextPhase(block[n - 1], step_);
    // Keep the newest lag_ phases in front of the next block.
    std::memmove(block - lag_, block + n - lag_, lag_ * sizeof(double));
    known_ = known_ + n < lag_ ? known_ + n : lag_;
    return block;
}

}  // namespace zovizid::device::rspdx
