// Generated IQ for the codec's tests: seeded, so every run sees the same values.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace codec_test {

inline int16_t sat16(double v) {
    const double r = std::nearbyint(v);
    return static_cast<int16_t>(r < -32768 ? -32768 : (r > 32767 ? 32767 : r));
}

// Interleaved I, Q: white Gaussian noise of `rms` per component plus carriers
// of the given amplitude at the given fractions of the sample rate.
inline std::vector<int16_t> noiseIq(int frames, double rms, uint32_t seed,
                                    std::vector<std::pair<double, double>> carriers = {}) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> nd(0.0, rms);
    std::vector<int16_t> v(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double re = nd(gen), im = nd(gen);
        for (auto [freq, amp] : carriers) {
            re += amp * std::cos(2 * M_PI * freq * i);
            im += amp * std::sin(2 * M_PI * freq * i);
        }
        v[2 * i] = sat16(re);
        v[2 * i + 1] = sat16(im);
    }
    return v;
}

// Uniform values over the whole int16 range, extremes included.
inline std::vector<int16_t> fullRange(int values, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> ud(-32768, 32767);
    std::vector<int16_t> v(static_cast<size_t>(values));
    for (auto& x : v) x = static_cast<int16_t>(ud(gen));
    if (values > 2) {
        v[0] = -32768;
        v[1] = 32767;
    }
    return v;
}

}  // namespace codec_test
