// Spectral noise reducer for 48 kHz mono audio: 512-sample frames with 50 %
// overlap and a sine window on analysis and synthesis, a minimum-statistics
// noise floor and a decision-directed Wiener gain per bin.
#pragma once

#include "sdrdsp/blocks/FftPlan.h"

#include <complex>
#include <cstdint>
#include <vector>

namespace sdrdsp_rx {

class NoiseReducer {
public:
    static constexpr int kFrame = 512;
    static constexpr int kHop = 256;
    static constexpr int kBins = 257;
    static constexpr int kHistory = 8;

    NoiseReducer();

    // Empty frames, zero counters, noise floor and minima at 1e30.
    void reset();

    // Strength 0 (no change) to 1: gain floor 10^(-1.5 s), offset 1 + 1.5 s.
    void setStrength(float strength);
    float gainFloor() const { return floor_; }
    float gainOffset() const { return beta_; }

    // One sample in, one out, 512 samples later.
    float process(float x);

    // One frame of the input through the gain into the overlap-add.
    void processFrame();

    std::int32_t framesProcessed() const { return framesProcessed_; }

private:
    sdrdsp_blocks::FftPlan fft_;
    std::vector<std::complex<float>> work_;
    std::vector<float> window_;
    std::vector<float> input_;
    std::vector<float> accumulator_;
    std::vector<float> output_;
    std::vector<float> nextOutput_;
    std::vector<float> smoothed_;
    std::vector<float> noise_;
    std::vector<float> clean_;
    std::vector<float> power_;  // this frame's bin powers
    std::vector<float> minimum_;
    std::vector<float> minimumHistory_;  // kHistory rows of kBins
    std::uint64_t fill_ = 0;
    std::uint64_t readIndex_ = 0;
    std::int32_t framesProcessed_ = 0;
    std::int32_t windowFrames_ = 0;
    std::int32_t historySlot_ = 0;
    float floor_ = 0.18f;
    float beta_ = 1.75f;
};

}  // namespace sdrdsp_rx
