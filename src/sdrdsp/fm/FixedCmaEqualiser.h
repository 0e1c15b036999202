// Constant-modulus equaliser of 49 complex taps kept inline (no heap), with
// its reference tap at 16; adapts every second sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdrdsp_fm {

class FixedCmaEqualiser {
public:
    static constexpr int kTaps = 49;
    static constexpr int kReferenceTap = 16;

    // Unit tap at 16 (a delay of 16 samples), everything else 0.
    void reset();
    // outputs may not alias the inputs.
    void process(const float* inI, const float* inQ, float* outI, float* outQ, std::size_t n, float step);
    // Distance of the taps from the unit reference tap.
    float deviation() const;

    float tapRe[kTaps];
    float tapIm[kTaps];
    // A circular buffer of 49 samples stored twice: position + m is m samples back.
    float histRe[2 * kTaps];
    float histIm[2 * kTaps];
    std::int32_t position = 0;
    std::int32_t updateCounter = 0;
    float powerReference = 0.0f;
    bool primed = false;
};

}  // namespace sdrdsp_fm
