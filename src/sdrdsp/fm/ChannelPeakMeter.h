// Peak deviation of the left and right channels, from the 192 kHz multiplex
// and the pilot loop's difference and quadrature products: 99.5 % levels of
// 25 ms windows, the largest of the last twenty, corrected for the noise the
// quadrature product shows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdrdsp_fm {

class ChannelPeakMeter {
public:
    static constexpr int kTaps = 201;
    static constexpr int kWindow = 4800;
    static constexpr int kBins = 300;
    static constexpr int kRing = 20;

    // The next call initialises afresh.
    void reset() { initialised_ = 0; }
    // The pilot is not locked: windows restart, no peaks.
    void unlock();
    void measure(const float* mpx, const float* difference, const float* quadrature, std::size_t n, bool skip);

    float leftPeakKhz = -1.0f;
    float rightPeakKhz = -1.0f;
    float channelNoiseKhz = 0.0f;
    double noiseRatio = 0.0;  // Z

private:
    void initialise();
    void closeWindow();
    static float level995(std::uint32_t* histogram);

    std::uint8_t initialised_ = 0;
    float taps_[kTaps] = {};
    float ringM_[2 * kTaps] = {}, ringS_[2 * kTaps] = {}, ringQ_[2 * kTaps] = {};
    int write_ = 0;
    int computePhase_ = 0;
    int noiseCounter_ = 0;
    int windowCount_ = 0;
    std::uint32_t left_[kBins] = {}, right_[kBins] = {};
    float leftRing_[kRing] = {}, rightRing_[kRing] = {};
    int ringIndex_ = 0, ringCount_ = 0;
    double sumDD_ = 0.0, sumQQ_ = 0.0, sumQD_ = 0.0;
    int noiseCount_ = 0;
    double variance_ = -1.0;
};

}  // namespace sdrdsp_fm
