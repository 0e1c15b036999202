// The power-overload detector: measures a block's power in dBFS, declares an
// overload after six strong blocks that the AGC cannot absorb, declares it
// corrected afterwards, and repeats a report every 1000 blocks until the
// application acknowledges it.
#pragma once

#include <cstdint>

namespace zovizid::dsp {

struct OverloadContext {
    std::uint8_t force = 0;    // count strong blocks even while the AGC could act
    std::int32_t agcMode = 0;  // the processor's agcMode
    std::int32_t lastGr = 0;   // the AGC's lastGr
};

class OverloadDetector {
public:
    static constexpr std::int32_t kNothing = -1;
    static constexpr std::int32_t kDetected = 0;
    static constexpr std::int32_t kCorrected = 1;
    static constexpr double kSilentDb = -200.0;

    void reset();
    // The block's power in dB (with a half-dB offset away from zero); writes
    // the transition (-1 nothing, 0 detected, 1 corrected) when asked.
    double measure(const std::int16_t* i, const std::int16_t* q, std::uint32_t count, bool single,
                   const OverloadContext& context, std::int32_t* transition);
    std::int32_t update(const OverloadContext& context, double powerDb);

    std::int32_t aboveCount = 0;
    bool ack = false;  // set by the driver when the application acknowledged
    bool overloaded = false;
    bool correctedPending = false;
    std::uint32_t repeatCounter = 0;
    std::uint32_t repeatPeriod = 1000;
};

}  // namespace zovizid::dsp
