// The multiplex band meter of the analyser, on the 192 kHz multiplex:
// 19/38/57 kHz band peaks, the noise-corrected peak deviation, the
// out-of-band noise and the multiplex power over 60 s. 1.0 is 75 kHz.
#pragma once

#include "sdrdsp/fm/Biquad.h"

#include <cstddef>
#include <cstdint>

namespace sdrdsp_fm {

class MpxBandMeter {
public:
    static constexpr int kWindow = 9600;  // 50 ms
    static constexpr int kRing = 1200;    // 60 s of windows

    // Back to the start; the sections are designed at the next call.
    void reset();
    // skip: the filters run but nothing is counted.
    void measure(const float* x, std::size_t n, bool skip);
    // The next closed window is dropped.
    void discardNextWindow() { discard_ = 1; }

    // Gains of the three-stage high-pass at 19, 38 and 57 kHz.
    float highpassGain[3] = {1, 1, 1};
    float bandPeak[3] = {};  // 19, 38, 57 kHz
    float correctedPeak = 0.0f;
    float correctedAverage = 0.0f;
    float threeSecondMax = 0.0f;  // the published peak deviation
    float noise = 0.0f;
    float mpxPowerDbr = 0.0f;
    float mpxPowerSeconds = 0.0f;
    double noiseRatio = 0.0;

private:
    void initialise();
    void recover();
    void closeWindow();
    void storePower(float power, double seconds);

    std::uint8_t initialised_ = 0;
    std::uint8_t discard_ = 0;
    float t1_ = 0.0f, t2_ = 0.0f, t3_ = 0.0f;
    Biquad band_[3][2];
    Biquad inBand_[3];
    Biquad outBand_[3];
    int count_ = 0;
    std::uint32_t histogram_[512] = {};
    double outSum_ = 0.0;
    double inSum_ = 0.0;
    double elapsed_ = 0.0;
    float hold_ = 0.0f, average_ = 0.0f, runningMax_ = 0.0f;
    double timer3s_ = 0.0;
    float outPower_ = 0.0f;
    float ringPower_[kRing] = {};
    float ringSeconds_[kRing] = {};
    int ringIndex_ = 0, ringCount_ = 0;
    double powerSum_ = 0.0, timeSum_ = 0.0;
};

}  // namespace sdrdsp_fm
