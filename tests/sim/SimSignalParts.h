#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace vs_sim {

// Complex Gaussian noise, unit RMS per component, computed once per process
// and cycled: an emulated receiver at 10 MS/s cannot afford a log, a square
// root and a sine per sample. 2^20 pairs repeat every 0.1 s at 10 MS/s, far
// longer than any transform or predictor that looks at the stream.
class NoiseTable {
public:
    static constexpr size_t kSize = size_t{1} << 20;
    static const std::vector<std::complex<float>>& pairs();
};

// A tone advanced by rotating its (cos, sin) pair each sample: the phase's
// cosine and sine are taken once per packet instead of once per sample.
struct ToneRotor {
    double c = 1.0, s = 0.0;
    double stepC = 1.0, stepS = 0.0;

    void start(double phaseRad, double stepRad) {
        c = std::cos(phaseRad), s = std::sin(phaseRad);
        stepC = std::cos(stepRad), stepS = std::sin(stepRad);
    }
    void advance() {
        const double nc = c * stepC - s * stepS;
        s = s * stepC + c * stepS;
        c = nc;
    }
};

}  // namespace vs_sim
