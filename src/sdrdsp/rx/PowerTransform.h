// The forward transform behind the spectrum and the zoom: PFFFT's ordered
// complex transform where it takes the size (every power of two from 16 up to
// the largest PFFFT plan), the library's own radix-2 plan otherwise.
#pragma once

#include "sdrdsp/blocks/FftPlan.h"
#include "sdrdsp/chan/PffftPlan.h"

#include <complex>
#include <vector>

namespace sdrdsp_rx {

class PowerTransform {
public:
    // Plans n points (a power of two); falls back to the radix-2 plan when
    // PFFFT cannot be set up or its buffers cannot be had.
    void plan(int n);

    // The caller writes n complex samples here, runs, and reads the bins in
    // natural order (bin k at k·fs/n) from output(), which may be the same
    // memory as input().
    std::complex<float>* input() { return in_; }
    void run();
    const std::complex<float>* output() const { return out_; }

    int size() const { return size_; }
    bool usesPffft() const { return pffft_.ready(); }

private:
    int size_ = 0;
    sdrdsp_chan::PffftPlan pffft_;
    sdrdsp_blocks::FftPlan fallback_;
    std::vector<std::complex<float>> fallbackData_;
    std::complex<float>* in_ = nullptr;
    std::complex<float>* out_ = nullptr;
};

}  // namespace sdrdsp_rx
