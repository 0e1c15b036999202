// Impulse blanker for I/Q samples: a sample whose power exceeds a multiple of
// the running mean is replaced by the last good sample, for a limited run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_fm {

class ImpulseBlanker {
public:
    // factor is an amplitude ratio (4: power 16 times the mean); the hold is at
    // least 8 samples.
    void configure(double rate, double windowSeconds, float factor, double holdSeconds);
    void reset();
    // In place; the first block after a reset only learns the mean power.
    void process(float* i, float* q, std::size_t n);
    // Share of samples replaced since the last call; restarts the count.
    float takeBlankedFraction();

    double rateHz = 0.0;  // off when not positive
    double windowSeconds = 0.0;
    float factorSquared = 16.0f;
    float meanPower = 0.0f;
    bool armed = false;
    std::int32_t holdLimit = 8;
    std::int32_t holdCount = 0;
    bool holding = true;
    float heldI = 0.0f;
    float heldQ = 0.0f;
    std::int64_t blanked = 0;
    std::int64_t counted = 0;

private:
    void replaceImpulses(float* i, float* q, std::size_t n, float threshold);

    std::vector<float> power_;
};

}  // namespace sdrdsp_fm
