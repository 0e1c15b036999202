// The DC estimate's course through one block, worked out once for every
// engine that takes the same block at the same rate.
//
// The one-pole estimate is linear in where it starts: run from zero over a
// block it gives S[j] after j samples, and an engine whose estimate was E at
// sample a holds (1-α)^m·(E − S[a]) + S[a+m] at sample a+m. So one pass per
// block serves any number of engines, each of which then moves its estimate
// over a stretch in one step and corrects each sample it keeps with one
// multiply-add, instead of running the recurrence itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_rx {

// The one-pole coefficient of the DC estimate at a sample rate: a 10 Hz corner.
double dcAlphaForRate(double rateHz);

class DcTrack {
public:
    // Runs the estimate from zero over a block of raw int16 samples (scaled
    // by 2^-15) with the coefficient alpha.
    void process(const std::int16_t* i, const std::int16_t* q, std::size_t count, double alpha);

    double alpha() const { return alpha_; }
    std::size_t size() const { return count_; }
    // Estimate after j samples from zero, j = 0..size().
    const double* sumI() const { return sumI_.data(); }
    const double* sumQ() const { return sumQ_.data(); }
    // (1-α)^m, m = 0..size().
    const double* decay() const { return decay_.data(); }

private:
    void ensureDecay(std::size_t count, double alpha);

    double alpha_ = -1.0;
    std::size_t count_ = 0;
    std::vector<double> sumI_;
    std::vector<double> sumQ_;
    std::vector<double> decay_;
    double decayAlpha_ = -1.0;
};

}  // namespace sdrdsp_rx
