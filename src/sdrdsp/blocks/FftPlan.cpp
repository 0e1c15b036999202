/*
 * Computes an in-place FFT by decimation in time. init prepares the swap table and the twiddle
 * factors once; transform first puts the data into bit-reversed order, then runs butterfly stages
 * whose half-span h doubles from 1 to N/2. The order matters, because the stages expect permuted
 * input and leave their result in natural order.
 */
#include "sdrdsp/blocks/FftPlan.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace sdrdsp_blocks {

void FftPlan::init(int n) {
    size_ = n;
    twiddles_.clear();
    stageCos_.clear();
    stageSin_.clear();
    bitReverse_.clear();
    if (n <= 0) {
        size_ = 0;
        return;
    }
    if (n == 1) {
        bitReverse_.push_back(0);
        return;
    }
    int bits = 0;
    while ((1 << bits) < n) {
        ++bits;
    }
    twiddles_.resize(static_cast<std::size_t>(n / 2));
    for (int k = 0; k < n / 2; ++k) {
        const double angle = 2.0 * std::numbers::pi * k / n;
        twiddles_[static_cast<std::size_t>(k)] =
            std::complex<float>(static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle)));
    }
    bitReverse_.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) {
            // Mirrors the index bits: for 8 points, 3 (011) maps to 6 (110).
            r |= ((i >> b) & 1) << (bits - 1 - b);
        }
        bitReverse_[static_cast<std::size_t>(i)] = r;
    }
    // The stages need 1 + 2 + ... + N/2 = N-1 twiddles together.
    stageCos_.resize(static_cast<std::size_t>(n - 1));
    stageSin_.resize(static_cast<std::size_t>(n - 1));
    for (int h = 1; h <= n / 2; h *= 2) {
        // For 8 points and h = 2 the stride is 2, so twiddles 0 and 2 go to entries 1 and 2.
        const int stride = n / (2 * h);
        for (int k = 0; k < h; ++k) {
            const std::complex<float> w = twiddles_[static_cast<std::size_t>(k * stride)];
            stageCos_[static_cast<std::size_t>(h - 1 + k)] = w.real();
            stageSin_[static_cast<std::size_t>(h - 1 + k)] = w.imag();
        }
    }
}

void FftPlan::transform(std::complex<float>* data) const {
    const int n = size_;
    if (n <= 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int j = bitReverse_[static_cast<std::size_t>(i)];
        // Bit reversal is its own inverse, so each pair is met twice; swapping only when i < j
        // keeps the second visit from undoing the first.
        if (i < j) {
            std::swap(data[i], data[j]);
        }
    }
    if (n == 1) {
        return;
    }
    // The standard lets an array of std::complex<float> be read as alternating real and imaginary
    // floats.
    float* x = reinterpret_cast<float*>(data);
    for (int h = 1; h <= n / 2; h *= 2) {
        const float* wc = stageCos_.data() + (h - 1);
        const float* ws = stageSin_.data() + (h - 1);
        for (int s = 0; s < n; s += 2 * h) {
            float* a = x + 2 * s;
            float* b = x + 2 * (s + h);
            for (int k = 0; k < h; ++k) {
                const float yr = b[2 * k];
                const float yi = b[2 * k + 1];
                const float tr = wc[k] * yr - ws[k] * yi;
                const float ti = wc[k] * yi + ws[k] * yr;
                const float ar = a[2 * k];
                const float ai = a[2 * k + 1];
                // Both points of the butterfly were read into locals above, so overwriting them
                // here is harmless to the sums that follow.
                b[2 * k] = ar - tr;
                b[2 * k + 1] = ai - ti;
                a[2 * k] = ar + tr;
                a[2 * k + 1] = ai + ti;
            }
        }
    }
}

}  // namespace sdrdsp_blocks
