// Removal of the input's DC offset: a one-pole estimate with a 10 Hz corner,
// seeded with a block's mean, with a lane-parallel form for long blocks and a
// form that only advances the estimate over raw int16 samples.
#pragma once

#include "sdrdsp/rx/DcTrack.h"
#include "sdrdsp/rx/VectorBuilds.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_rx {

class DcRemover {
public:
    // The one-pole coefficient; follows the sample rate.
    void setAlpha(double alpha) { alpha_ = alpha; }
    double alpha() const { return alpha_; }

    // The next non-empty block seeds the estimate with its mean.
    void requestReseed() { reseed_ = true; }
    bool reseedPending() const { return reseed_; }

    // Which build of the vector loops runs (the tests compare the two).
    void setVectorBuild(VectorBuild build) { build_ = build; }

    double estimateI() const { return estI_; }
    double estimateQ() const { return estQ_; }

    // E += (x - E)·α, then x -= E, sample by sample (seeding first if asked).
    void removeOnePole(float* i, float* q, std::size_t count);

    // Same result up to rounding: four lanes of one quarter each run their own
    // recurrence from zero and are joined through powers of (1 - α). Seeding
    // blocks and blocks under 64 samples take the one-pole rule.
    void removeBlockParallel(float* i, float* q, std::size_t count);

    // The lane form over raw int16 samples (scaled by 2^-15) into complex
    // values: the floats of converting them and running removeBlockParallel,
    // for blocks of at least 64 samples with no seed pending.
    void correctInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count, std::complex<float>* out);

    // Seeds the estimate with the mean of raw int16 samples (scaled by 2^-15)
    // when a seed is pending.
    void seedFromInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count);

    // Moves the estimate over raw int16 samples without correcting them, in
    // pieces of at most 256 samples.
    void advanceInt16(const std::int16_t* i, const std::int16_t* q, std::size_t count);

    // The same two steps over samples from..from+count of a block whose
    // course the track holds (at this remover's coefficient): the estimate
    // moves over them in one step, or each sample is corrected by the
    // estimate after it (the one-pole rule up to rounding) into out.
    void advanceTracked(const DcTrack& track, std::size_t from, std::size_t count);
    void correctTracked(const DcTrack& track, std::size_t from, const std::int16_t* i, const std::int16_t* q,
                        std::size_t count, std::complex<float>* out);

private:
    void seedFromMean(const float* i, const float* q, std::size_t count);
    void onePoleRun(float* i, float* q, std::size_t count);
    void ensurePowerTable(std::size_t lane, std::size_t count);
    void ensureBlockTables();

    double alpha_ = 0.0;
    double estI_ = 0.0;
    double estQ_ = 0.0;
    bool reseed_ = false;
    VectorBuild build_ = VectorBuild::Best;
    // Block form: D[K] = (1-α)^K, K = 0..256; W[j] = (1-α)^(255-j), j < 256.
    std::vector<double> blockDecay_;
    std::vector<double> blockWeight_;
    double blockAlpha_ = -1.0;
    // Lane joining: P[j] = (1-α)^j.
    std::vector<double> power_;
    double powerAlpha_ = -1.0;
};

}  // namespace sdrdsp_rx
