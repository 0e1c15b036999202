// Impulse blanker over complex samples: a sample whose power jumps above a
// multiple of the running average is zeroed together with a delay line's worth
// before it and an extension after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_rx {

class NoiseBlanker {
public:
    // Lengths in samples (each at least 1) and the averaging coefficient for
    // the rate the blanker runs at; clears all state.
    void configure(std::uint64_t delay, std::uint64_t extension, std::uint64_t longestBurst, float averaging);

    // Zero delay lines, index, counts, run and average; a new warm-up follows.
    void clear();

    // Power ratio above the average that counts as an impulse.
    void setThresholdRatio(float ratio) { thresholdRatio_ = ratio; }
    float thresholdRatio() const { return thresholdRatio_; }

    // In place; returns the samples zeroed.
    std::uint64_t process(float* i, float* q, std::size_t count);

    float average() const { return average_; }

private:
    std::vector<float> delayI_;
    std::vector<float> delayQ_;
    std::uint64_t delay_ = 1;
    std::uint64_t extension_ = 1;
    std::uint64_t index_ = 0;
    std::uint64_t blanking_ = 0;
    std::uint64_t warmup_ = 0;
    std::uint64_t run_ = 0;
    std::uint64_t longestBurst_ = 1;
    float averaging_ = 0.001f;
    float average_ = 0.0f;
    float thresholdRatio_ = 31.6f;
};

}  // namespace sdrdsp_rx
