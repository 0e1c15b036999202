// FIR over separate I and Q arrays that keeps every D-th output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdrdsp_blocks {

class DecimatingFir {
public:
    // Installs the taps in time order (a non-empty im makes a complex filter
    // and has the length of re) and the factor (at least 1), then resets.
    void init(const std::vector<float>& re, const std::vector<float>& im, int decimation);

    // Zero history (4096 samples reserved), phase 0.
    void reset();

    // Grows the histories to hold count new samples after the P-1 of history.
    void ensureHistory(std::size_t count);

    // Filters and keeps every D-th output, the phase carried across calls; the
    // outputs may be the input arrays. Returns the number of outputs.
    std::size_t process(const float* inI, const float* inQ, std::size_t count, float* outI, float* outQ);

    // First member by design: the receiver reads the tap count.
    std::int32_t tapCount = 0;

    int paddedCount() const { return padded_; }
    int decimation() const { return decimation_; }
    bool isComplex() const { return complex_; }

private:
    int padded_ = 0;
    int decimation_ = 1;
    int phase_ = 0;
    bool complex_ = false;
    // Reversed, zero padding in front: element P-1-k holds tap k, so the
    // inner product runs forward over the window, eight taps at a time.
    std::vector<float> tapsRe_;
    std::vector<float> tapsIm_;
    std::vector<float> histI_;
    std::vector<float> histQ_;
};

}  // namespace sdrdsp_blocks
