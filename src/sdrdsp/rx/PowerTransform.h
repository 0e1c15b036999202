// The forward transform behind the spectrum and the zoom: PFFFT's ordered
// complex transform where it takes the size (every power of two from 16),
// the library's own radix-2 plan otherwise. Only this unit includes pffft.h.
#pragma once

#include "sdrdsp/fm/FftPlan.h"

#include <complex>
#include <vector>

struct PFFFT_Setup;

namespace sdrdsp_rx {

class PowerTransform {
public:
    PowerTransform() = default;
    PowerTransform(const PowerTransform&) = delete;
    PowerTransform& operator=(const PowerTransform&) = delete;
    ~PowerTransform();

    // Plans n points (a power of two); falls back to the radix-2 plan when
    // PFFFT cannot be set up or its buffers cannot be had.
    void plan(int n);

    // The caller writes n complex samples here, runs, and reads the bins in
    // natural order (bin k at k·fs/n) from output().
    std::complex<float>* input() { return in_; }
    void run();
    const std::complex<float>* output() const { return out_; }

    int size() const { return size_; }
    bool usesPffft() const { return setup_ != nullptr; }

private:
    void release();

    int size_ = 0;
    PFFFT_Setup* setup_ = nullptr;
    float* alignedIn_ = nullptr;
    float* alignedOut_ = nullptr;
    float* work_ = nullptr;
    sdrdsp_fm::FftPlan fallback_;
    std::vector<std::complex<float>> fallbackData_;
    std::complex<float>* in_ = nullptr;
    std::complex<float>* out_ = nullptr;
};

}  // namespace sdrdsp_rx
