// Real decimating FIR of the multiplex analyser.
#pragma once

#include <cstddef>
#include <vector>

namespace sdrdsp_fm {

class MpxDecimator {
public:
    // Taps in time order; a factor below 1 counts as 1. Resets.
    void setTaps(const std::vector<float>& taps, int factor);
    // History of taps - 1 zeros, phase factor - 1.
    void reset();
    // Returns the outputs written.
    std::size_t process(const float* x, std::size_t n, float* out);

    int factor() const { return factor_; }
    std::size_t tapCount() const { return reversed_.size(); }

private:
    std::vector<float> reversed_;
    std::vector<float> history_;
    int factor_ = 1;
    std::size_t phase_ = 0;
};

}  // namespace sdrdsp_fm
