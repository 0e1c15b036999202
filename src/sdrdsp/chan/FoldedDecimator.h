// Decimating FIR over interleaved complex floats for an odd, symmetric tap
// set, folded around its centre so each output costs about half the
// multiplications.
#pragma once

#include <cstdint>
#include <vector>

namespace sdrdsp_chan {

class FoldedDecimator {
public:
    // False for a decimation below 1, no taps or an even number of them.
    // Only the taps up to the centre are read; the set is taken as symmetric.
    bool configure(int decimation, const std::vector<float>& taps);
    // Empties the history.
    void reset();
    // Appends count samples and writes every output whose window is complete;
    // output m covers input m·decimation … m·decimation + T − 1 since reset().
    int process(const float* in, int count, float* out);

    std::int32_t decimation() const { return decimation_; }
    std::int32_t taps() const { return taps_; }
    std::int32_t foldedCount() const { return foldedCount_; }
    // Samples held for the next output.
    std::int32_t fill() const { return fill_; }

private:
    std::int32_t decimation_ = 1;
    std::int32_t taps_ = 0;          // T, odd
    std::int32_t foldedCount_ = 0;   // (T − 1)/2 + 1
    std::int32_t fill_ = 0;          // complex samples in the history
    std::int32_t position_ = 0;      // start of the next window, may lie past fill_
    std::vector<float> folded_;      // h[k] for k below the centre, h[centre]/2 last
    std::vector<float> history_;     // interleaved complex
};

}  // namespace sdrdsp_chan
