#include "sdrdsp/rx/FrameKernels.h"

#include <cstring>

namespace sdrdsp_rx {

namespace {

typedef float Floats __attribute__((vector_size(16)));
typedef int Ints __attribute__((vector_size(16)));

// Four complex values as two vectors of two each, and back.
inline void load4(const std::complex<float>* p, Floats& a, Floats& b) {
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
}

}  // namespace

void applyWindow(const std::complex<float>* in, const float* window, std::complex<float>* out, std::size_t count) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        Floats a, b, w;
        load4(in + k, a, b);
        std::memcpy(&w, window + k, sizeof w);
        const Floats wa = __builtin_shufflevector(w, w, 0, 0, 1, 1);
        const Floats wb = __builtin_shufflevector(w, w, 2, 2, 3, 3);
        a *= wa;
        b *= wb;
        std::memcpy(static_cast<void*>(out + k), &a, sizeof a);
        std::memcpy(static_cast<void*>(out + k + 2), &b, sizeof b);
    }
    applyWindowReference(in + k, window + k, out + k, count - k);
}

void foldPowers(const std::complex<float>* bins, std::size_t count, float scale, float weight, float* average,
                float* power) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        Floats a, b, avg;
        load4(bins + k, a, b);
        const Floats re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        const Floats im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        const Floats p = (re * re + im * im) * scale;
        std::memcpy(&avg, average + k, sizeof avg);
        const Ints empty = avg < 0.0f;
        const Floats next = empty ? p : avg + (p - avg) * weight;
        std::memcpy(average + k, &next, sizeof next);
        if (power != nullptr) {
            std::memcpy(power + k, &p, sizeof p);
        }
    }
    foldPowersReference(bins + k, count - k, scale, weight, average + k, power != nullptr ? power + k : nullptr);
}

void foldPowersBlocked(const float* blocks, std::size_t count, float scale, float weight, float* average,
                       float* power) {
    const std::size_t blockCount = count / 4;
    const std::size_t quarter = count / 16;
    for (std::size_t b = 0; b < blockCount; ++b) {
        Floats re, im, avg;
        std::memcpy(&re, blocks + 8 * b, sizeof re);
        std::memcpy(&im, blocks + 8 * b + 4, sizeof im);
        const Floats p = (re * re + im * im) * scale;
        const std::size_t at = 4 * (b / 4 + (b % 4) * quarter);
        std::memcpy(&avg, average + at, sizeof avg);
        const Ints empty = avg < 0.0f;
        const Floats next = empty ? p : avg + (p - avg) * weight;
        std::memcpy(average + at, &next, sizeof next);
        if (power != nullptr) {
            std::memcpy(power + at, &p, sizeof p);
        }
    }
}

void applyWindowReference(const std::complex<float>* in, const float* window, std::complex<float>* out,
                          std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = in[k] * window[k];
    }
}

void foldPowersReference(const std::complex<float>* bins, std::size_t count, float scale, float weight,
                         float* average, float* power) {
    for (std::size_t k = 0; k < count; ++k) {
        const float re = bins[k].real();
        const float im = bins[k].imag();
        const float p = (re * re + im * im) * scale;
        average[k] = average[k] < 0.0f ? p : average[k] + (p - average[k]) * weight;
        if (power != nullptr) {
            power[k] = p;
        }
    }
}

}  // namespace sdrdsp_rx
