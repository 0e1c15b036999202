// Phase-locked loop on the 19 kHz pilot of an FM multiplex: the 38 kHz
// products for stereo, the 57 kHz carriers and the 1187.5 Hz bit phase for
// RDS, lock and presence decisions and the pilot's level.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdrdsp_fm {

class PilotPll {
public:
    // loopFraction: natural frequency as a fraction of the pilot's phase step.
    void configure(double pilotHz, double rate, double loopFraction);
    void reset();
    // Keeps the phase and the lock state.
    void setLoopBandwidth(double loopFraction);
    // difference is required; cos3, sin3 and phase16 are written only when all
    // three are given; quadrature is optional.
    void process(const float* x, std::size_t n, float* difference, float* cos3, float* sin3, float* phase16,
                 float* quadrature);
    // Sets the thresholds from the noise level, then runs the warm-up samples
    // left without letting them change locked, present or the level.
    void processWithWarmup(const float* x, std::size_t n, float* difference, float* cos3, float* sin3,
                           float* phase16, float* quadrature);
    // The pilot's deviation in kHz (a nominal 9 % pilot reads about 6.75).
    float pilotDeviationKhz() const;

    double rateHz = 0.0;
    std::int64_t warmupLeft = 0;
    double w0 = 0.0;
    double phase = 0.0;
    double integrator = 0.0;
    double kp = 0.0;
    double ki = 0.0;
    float cosW0 = 1.0f;
    float sinW0 = 0.0f;
    float phasorC = 1.0f, phasorS = 0.0f;
    float previousC = 1.0f, previousS = 0.0f;
    std::int32_t renormCounter = 0;
    std::int32_t cycleCounter = 0;
    float level = 0.0f;
    std::int32_t lowLevelRun = 0;
    std::int32_t unlockLength = 0;
    float levelFactor = 0.0005f;
    bool locked = false;
    bool present = false;
    float noiseLevel = 0.0f;
    float onThreshold = 0.015f;
    float offThreshold = 0.007f;

private:
    void clearLoop();
    void updateLock(float x, float c);
};

}  // namespace sdrdsp_fm
