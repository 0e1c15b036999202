/*
 * Keeps the state of a one-pole recurrence after each sample of a block, started from zero,
 * together with the powers of its decay factor.
 */
#include "sdrdsp/rx/DcTrack.h"

#include <cmath>
#include <numbers>

namespace sdrdsp_rx {

namespace {

constexpr double kInt16Scale = 1.0 / 32768.0;

}  // namespace

double dcAlphaForRate(double rateHz) {
    // At 48000 Hz this gives about 0.00131.
    return 1.0 - std::exp(-2.0 * std::numbers::pi * 10.0 / rateHz);
}

void DcTrack::ensureDecay(std::size_t count, double alpha) {
    // A longer table also serves shorter blocks, since entry m does not depend on count; a new
    // alpha refills it from the start.
    if (decayAlpha_ == alpha && decay_.size() >= count + 1) {
        return;
    }
    decay_.resize(count + 1);
    const double d = 1.0 - alpha;
    decay_[0] = 1.0;
    for (std::size_t m = 1; m <= count; ++m) {
        decay_[m] = decay_[m - 1] * d;
    }
    decayAlpha_ = alpha;
}

void DcTrack::process(const std::int16_t* i, const std::int16_t* q, std::size_t count, double alpha) {
    alpha_ = alpha;
    count_ = count;
    ensureDecay(count, alpha);
    // The arrays only grow, so after a shorter block the entries past count are leftovers.
    if (sumI_.size() < count + 1) {
        sumI_.resize(count + 1);
        sumQ_.resize(count + 1);
    }
    double si = 0.0;
    double sq = 0.0;
    sumI_[0] = 0.0;
    sumQ_[0] = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
        si += (static_cast<double>(i[j]) * kInt16Scale - si) * alpha;
        sq += (static_cast<double>(q[j]) * kInt16Scale - sq) * alpha;
        sumI_[j + 1] = si;
        sumQ_[j + 1] = sq;
    }
}

}  // namespace sdrdsp_rx
