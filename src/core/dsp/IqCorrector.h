// IQ-imbalance correction: the magnitudes of I and Q are balanced once
// directly and once after a 45-degree rotation (which turns a phase error into
// a magnitude error), each by a slow integrating control loop.
#pragma once

#include <array>
#include <cstdint>

namespace zovizid::dsp {

class IqCorrector {
public:
    static constexpr std::int32_t kBalance = 32768;
    static constexpr std::int32_t kFullRange = 65536;

    // No correction, loops at balance, sums cleared.
    void reset();
    // Corrects count samples in place and steps both loops. Returns enable.
    bool process(std::int16_t* i, std::int16_t* q, std::uint32_t count, bool reset, bool enable);
    // One step of stage 0 (direct) or 1 (rotated).
    void updateStage(int stage);

    std::array<std::int32_t, 2> mode{0, 0};  // 0 none, 1 scale I, 2 scale Q
    std::array<std::int32_t, 2> gain{32767, 32767};  // Q15, for the channel the mode names
    std::array<std::int32_t, 2> integrator{kBalance, kBalance};  // 0 .. 65536
    std::array<float, 4> sums{};  // |I| stage 0, |I| stage 1, |Q| stage 0, |Q| stage 1
    std::int32_t step = 38;
    std::int32_t deadBand = 114;
};

}  // namespace zovizid::dsp
