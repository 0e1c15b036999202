// Frequency shifter over separate I and Q arrays.
#pragma once

#include <cstddef>

namespace sdrdsp_blocks {

class IqRotator {
public:
    // step = e^(j2π·hz/rate); on when hz ≠ 0. The phasor is kept, so the
    // output phase runs on across a change of frequency.
    void setFrequency(double hz, double rate);

    // The owner restarts the phase when it builds or restarts its chain.
    void resetPhase() {
        phasorRe_ = 1.0;
        phasorIm_ = 0.0;
    }

    // Rotates when on, else copies (nothing when the arrays coincide).
    void process(const float* inI, const float* inQ, float* outI, float* outQ, std::size_t count);
    void processInPlace(float* i, float* q, std::size_t count);

    // The rotation itself; in place allowed.
    void rotate(const float* inI, const float* inQ, float* outI, float* outQ, std::size_t count);

    bool enabled() const { return enabled_; }
    double phasorRe() const { return phasorRe_; }
    double phasorIm() const { return phasorIm_; }

private:
    double phasorRe_ = 1.0;
    double phasorIm_ = 0.0;
    double stepRe_ = 1.0;
    double stepIm_ = 0.0;
    bool enabled_ = false;
};

}  // namespace sdrdsp_blocks
