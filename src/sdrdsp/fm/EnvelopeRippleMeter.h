// How much the power of an FM signal, which should be constant, fluctuates:
// the RMS of the power's ripple below 5 kHz over its mean, smoothed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdrdsp_fm {

class EnvelopeRippleMeter {
public:
    // Enabled above 100 kHz; the first 0.15 s only learn the mean power.
    void configure(double rate);
    void process(const float* i, const float* q, std::size_t n, bool measure);

    bool enabled = false;
    bool primed = false;
    std::int64_t warmupLeft = 0;
    std::int64_t warmupLength = 0;
    float powerFactor = 0.0f;
    float rippleFactor = 0.0f;
    float meanPower = 0.0f;
    float ripple = 0.0f;
    float value = 0.0f;  // the reading
    bool valid = true;

private:
    void restart();
};

}  // namespace sdrdsp_fm
