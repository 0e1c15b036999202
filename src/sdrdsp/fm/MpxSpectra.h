// The analyser's two spectra of the discriminator output up to 100 kHz: a
// fast one (1024 points, 12 frames/s, 128 columns of peaks) and a fine one
// (4096 points, 25 frames/s, smoothed, 1024 columns).
#pragma once

#include "sdrdsp/blocks/FftPlan.h"

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_fm {

class MpxSpectrum {
public:
    // size: 1024 or 4096; columns 128 or 1024; frames per second; smoothed
    // (the fine spectrum) or peak columns of one frame.
    void configure(int size, int columns, int framesPerSecond, bool smoothed);
    // Outputs to -120 dB, fill and skip restart, the next frame is the first.
    void reset();
    void restartFill() { fill_ = 0; }
    void update(const float* x, std::size_t n, double rate);

    const std::vector<float>& output() const { return output_; }
    int binsUsed() const { return binsUsed_; }
    std::int32_t generation = 0;

private:
    void transformFrame(double rate);

    int size_ = 0;
    int columns_ = 0;
    int framesPerSecond_ = 12;
    bool smoothed_ = false;
    sdrdsp_blocks::FftPlan plan_;
    std::vector<float> window_, frame_, correction_, power_, output_;
    std::vector<std::complex<float>> buffer_;
    std::size_t fill_ = 0;
    std::size_t skip_ = 0;
    bool firstFrame_ = true;
    int binsUsed_ = 0;
};

}  // namespace sdrdsp_fm
