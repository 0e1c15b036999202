// The strongest tone of a stretch of complex samples, for the end-to-end
// stream tests: a radix-2 FFT of its own and a Hann window.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <utility>
#include <vector>

namespace sarv::test {

inline void fft(std::vector<std::complex<double>>& x) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (size_t k = 0; k < len / 2; ++k, wk *= w) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * wk;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
        }
    }
}

// The strongest tone: its offset in Hz and its level in dB of a full-scale
// complex tone, with the bin width and the noise power per bin away from it.
struct Tone {
    double offsetHz = 0, levelDb = -300, binHz = 0, noisePower = 0;
};

// Of n samples (a power of two) from `from`, Hann windowed.
inline Tone strongestTone(const std::vector<std::complex<double>>& s, size_t from, double rate, size_t n = 65536) {
    std::vector<std::complex<double>> x(n);
    double w2 = 0;
    for (size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(k) / static_cast<double>(n));
        x[k] = s[from + k] * w;
        w2 += w * w;
    }
    fft(x);
    size_t peak = 0;
    for (size_t k = 1; k < n; ++k)
        if (std::norm(x[k]) > std::norm(x[peak])) peak = k;
    double lobe = 0;
    for (size_t d = 0; d < 9; ++d) lobe += std::norm(x[(peak + n + d - 4) % n]);  // the main lobe, +-4 bins
    Tone t;
    t.binHz = rate / static_cast<double>(n);
    const double signedBin = peak < n / 2 ? double(peak) : double(peak) - double(n);
    t.offsetHz = signedBin * t.binHz;
    const double power = lobe / (static_cast<double>(n) * w2);  // the tone's |A|^2
    t.levelDb = 10 * std::log10(power / (32768.0 * 32768.0));
    // The noise from the bins away from the tone: E|X|^2 = power x sum(w^2).
    double far = 0;
    size_t bins = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t d = std::min((k + n - peak) % n, (peak + n - k) % n);
        if (d < 64) continue;
        far += std::norm(x[k]);
        ++bins;
    }
    t.noisePower = far / static_cast<double>(bins) / w2;
    return t;
}

}  // namespace sarv::test
