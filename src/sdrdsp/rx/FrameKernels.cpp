#include "sdrdsp/rx/FrameKernels.h"

#include <cstring>

namespace sdrdsp_rx {

namespace {

typedef float Floats __attribute__((vector_size(16)));
typedef int Ints __attribute__((vector_size(16)));
// Eight at a time: one AVX2 vector where the processor has it, two SSE2
// vectors elsewhere; each lane goes through the same operations.
typedef float Floats8 __attribute__((vector_size(32)));
typedef int Ints8 __attribute__((vector_size(32)));

// Four complex values as two vectors of two each, and back.
inline void load4(const std::complex<float>* p, Floats& a, Floats& b) {
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, p + 2, sizeof b);
}

// One vector of bins, their real and imaginary parts apart, folded into the
// average at previous[0..], the result at average[0..] (the same place or
// another), and their powers into power[0..] when not null.
// One vector of powers p folded into the average at previous[0..], the
// result at average[0..]: p where the bin is empty (negative), else the
// average moved towards p by weight.
template <typename V, typename Mask>
[[gnu::always_inline]] inline void foldAverage(const V& p, float weight, const float* previous, float* average) {
    V avg;
    std::memcpy(&avg, previous, sizeof avg);
    const Mask empty = avg < 0.0f;
    const V next = empty ? p : avg + (p - avg) * weight;
    std::memcpy(average, &next, sizeof next);
}

template <typename V, typename Mask>
[[gnu::always_inline]] inline void foldVector(const V& re, const V& im, float scale, float weight,
                                              const float* previous, float* average, float* power) {
    const V p = (re * re + im * im) * scale;
    foldAverage<V, Mask>(p, weight, previous, average);
    if (power != nullptr) {
        std::memcpy(power, &p, sizeof p);
    }
}

[[gnu::always_inline]] inline void windowLoop(const std::complex<float>* in, const float* window,
                                              std::complex<float>* out, std::size_t count) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        Floats8 x;
        Floats w;
        std::memcpy(&x, in + k, sizeof x);
        std::memcpy(&w, window + k, sizeof w);
        x *= __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3);
        std::memcpy(static_cast<void*>(out + k), &x, sizeof x);
    }
    applyWindowReference(in + k, window + k, out + k, count - k);
}


#if defined(__x86_64__)
VS_AVX2_BUILD void windowAvx2(const std::complex<float>* in, const float* window, std::complex<float>* out,
                              std::size_t count) {
    windowLoop(in, window, out, count);
}
#endif

}  // namespace

void applyWindow(const std::complex<float>* in, const float* window, std::complex<float>* out, std::size_t count,
                 VectorBuild build) {
    if (runsAvx2Build(build)) {
#if defined(__x86_64__)
        windowAvx2(in, window, out, count);
        return;
#endif
    }
    windowLoop(in, window, out, count);
}

void foldPowers(const std::complex<float>* bins, std::size_t count, float scale, float weight, float* average,
                float* power) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        Floats a, b;
        load4(bins + k, a, b);
        const Floats re = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        const Floats im = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        foldVector<Floats, Ints>(re, im, scale, weight, average + k, average + k,
                                 power != nullptr ? power + k : nullptr);
    }
    foldPowersReference(bins + k, count - k, scale, weight, average + k, power != nullptr ? power + k : nullptr);
}

namespace {

[[gnu::always_inline]] inline void blockedFoldLoop(const float* blocks, std::size_t count, float scale,
                                                   float weight, const float* previous, float* average,
                                                   float* power) {
    // Blocks b and b + 4 hold neighbouring runs of four bins: the pass goes
    // through the blocks of each remainder of b mod 4 two at a time.
    const std::size_t quarter = count / 16;
    for (std::size_t r = 0; r < 4; ++r) {
        std::size_t g = 0;
        for (; g + 2 <= quarter; g += 2) {
            const float* b = blocks + 8 * (4 * g + r);
            Floats re0, im0, re1, im1;
            std::memcpy(&re0, b, sizeof re0);
            std::memcpy(&im0, b + 4, sizeof im0);
            std::memcpy(&re1, b + 32, sizeof re1);
            std::memcpy(&im1, b + 36, sizeof im1);
            const Floats8 re = __builtin_shufflevector(re0, re1, 0, 1, 2, 3, 4, 5, 6, 7);
            const Floats8 im = __builtin_shufflevector(im0, im1, 0, 1, 2, 3, 4, 5, 6, 7);
            const std::size_t at = 4 * (g + r * quarter);
            foldVector<Floats8, Ints8>(re, im, scale, weight, previous + at, average + at,
                                       power != nullptr ? power + at : nullptr);
        }
        for (; g < quarter; ++g) {
            const float* b = blocks + 8 * (4 * g + r);
            Floats re, im;
            std::memcpy(&re, b, sizeof re);
            std::memcpy(&im, b + 4, sizeof im);
            const std::size_t at = 4 * (g + r * quarter);
            foldVector<Floats, Ints>(re, im, scale, weight, previous + at, average + at,
                                     power != nullptr ? power + at : nullptr);
        }
    }
}

#if defined(__x86_64__)
VS_AVX2_BUILD void blockedFoldAvx2(const float* blocks, std::size_t count, float scale, float weight,
                                   const float* previous, float* average, float* power) {
    blockedFoldLoop(blocks, count, scale, weight, previous, average, power);
}
#endif

}  // namespace

void foldPowersBlocked(const float* blocks, std::size_t count, float scale, float weight, float* average,
                       float* power, VectorBuild build) {
    foldPowersBlockedFrom(blocks, count, scale, weight, average, average, power, build);
}

void foldPowersBlockedFrom(const float* blocks, std::size_t count, float scale, float weight,
                           const float* previous, float* average, float* power, VectorBuild build) {
    if (runsAvx2Build(build)) {
#if defined(__x86_64__)
        blockedFoldAvx2(blocks, count, scale, weight, previous, average, power);
        return;
#endif
    }
    blockedFoldLoop(blocks, count, scale, weight, previous, average, power);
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

// The operations of foldPowers after its powers, in the same order and
// width, so that both give the same floats.
void foldPowerAverage(const float* power, std::size_t count, float weight, float* average) {
    foldPowerAverageFrom(power, count, weight, average, average);
}

void foldPowerAverageFrom(const float* power, std::size_t count, float weight, const float* previous,
                          float* average) {
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        Floats p;
        std::memcpy(&p, power + k, sizeof p);
        foldAverage<Floats, Ints>(p, weight, previous + k, average + k);
    }
    for (; k < count; ++k) {
        const float p = power[k];
        const float avg = previous[k];
        average[k] = avg < 0.0f ? p : avg + (p - avg) * weight;
    }
}

}  // namespace sdrdsp_rx
