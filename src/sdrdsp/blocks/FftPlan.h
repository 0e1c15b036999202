// Radix-2 complex FFT plan for power-of-two sizes.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace sdrdsp_blocks {

// Forward transform X[m] = Σ x[n]·e^(-j2πmn/N), natural order in and out, no
// scaling: bin k holds k·fs/N, the upper half the negative frequencies. There
// is no inverse mode: conjugate, transform, conjugate and scale by 1/N.
class FftPlan {
public:
    // (Re)builds every table for n points; n is 0, 1 or a power of two. A size
    // of 0 leaves an empty plan that transforms nothing.
    void init(int n);

    // In place over size() complex values. Only reads the plan, so one plan may
    // serve concurrent transforms of distinct data.
    void transform(std::complex<float>* data) const;

    int size() const { return size_; }

private:
    int size_ = 0;
    std::vector<std::complex<float>> twiddles_;  // e^(-j2πk/N), k < N/2
    // The stage whose butterflies span 2h points owns entries h-1 .. 2h-2, so
    // every stage reads its twiddles contiguously.
    std::vector<float> stageCos_;
    std::vector<float> stageSin_;
    std::vector<std::int32_t> bitReverse_;
};

}  // namespace sdrdsp_blocks
