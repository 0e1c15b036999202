/*
 * Shifts a signal in frequency by multiplying each sample with a rotating unit phasor.
 * setFrequency sets the step per sample; process and processInPlace call rotate while the shift is
 * on. rotate works in chunks: the phasor is held in double precision between chunks and expanded
 * into eight float lanes within one, and its final value is stored for the next call.
 */
#include "sdrdsp/blocks/IqRotator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace sdrdsp_blocks {

namespace {

struct ComplexD {
    double re;
    double im;
};

ComplexD multiply(ComplexD a, ComplexD b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

// Square and multiply: exponent 5 (binary 101) multiplies base and base^4 into the result.
// Exponent 0 gives 1.
ComplexD power(ComplexD base, std::size_t exponent) {
    ComplexD result{1.0, 0.0};
    while (exponent > 0) {
        if (exponent & 1u) {
            result = multiply(result, base);
        }
        base = multiply(base, base);
        exponent >>= 1u;
    }
    return result;
}

// A multiple of 8, so only the last chunk of a call can leave samples for the scalar loop.
constexpr std::size_t kChunk = 1024;

// Four lanes through GCC's generic vectors (SSE on x86-64, scalar elsewhere).
typedef float Floats __attribute__((vector_size(16)));

// In place allowed: all four inputs are read before any output is written.
inline void rotateFour(const Floats& re, const Floats& im, const float* xi, const float* xq, float* yi, float* yq) {
    // Loads and stores go through memcpy because the sample arrays need not be aligned to 16
    // bytes.
    Floats a, b;
    std::memcpy(&a, xi, sizeof(a));
    std::memcpy(&b, xq, sizeof(b));
    const Floats outI = re * a - im * b;
    const Floats outQ = re * b + im * a;
    std::memcpy(yi, &outI, sizeof(outI));
    std::memcpy(yq, &outQ, sizeof(outQ));
}

inline void advance(Floats& re, Floats& im, float stepRe, float stepIm) {
    // The new real part waits in r because the imaginary part still needs the old one.
    const Floats r = re * stepRe - im * stepIm;
    im = re * stepIm + im * stepRe;
    re = r;
}

}  // namespace

void IqRotator::setFrequency(double hz, double rate) {
    const double angle = 2.0 * std::numbers::pi * hz / rate;
    stepRe_ = std::cos(angle);
    stepIm_ = std::sin(angle);
    enabled_ = (hz != 0.0);
}

void IqRotator::process(const float* inI, const float* inQ, float* outI, float* outQ, std::size_t count) {
    if (enabled_) {
        rotate(inI, inQ, outI, outQ, count);
        return;
    }
    // While the shift is off the stored phasor stands still, so a later shift resumes from the
    // phase where the last one ended.
    if (count == 0) {
        return;
    }
    if (outI != inI) {
        std::memmove(outI, inI, count * sizeof(float));
    }
    if (outQ != inQ) {
        std::memmove(outQ, inQ, count * sizeof(float));
    }
}

void IqRotator::processInPlace(float* i, float* q, std::size_t count) {
    if (enabled_) {
        rotate(i, q, i, q, count);
    }
}

void IqRotator::rotate(const float* inI, const float* inQ, float* outI, float* outQ, std::size_t count) {
    const ComplexD step{stepRe_, stepIm_};
    ComplexD steps[9];
    // Powers 0 to 7 of the step seed the eight lanes; power 8 moves each lane on by one group.
    steps[0] = {1.0, 0.0};
    for (int k = 1; k <= 8; ++k) {
        steps[k] = multiply(steps[k - 1], step);
    }
    const float s8Re = static_cast<float>(steps[8].re);
    const float s8Im = static_cast<float>(steps[8].im);

    ComplexD phasor{phasorRe_, phasorIm_};
    for (std::size_t start = 0; start < count; start += kChunk) {
        const std::size_t w = std::min(kChunk, count - start);
        // Exact to double precision at every chunk start, so the phase never
        // drifts; inside a chunk each phasor is the one eight samples earlier
        // times s^8, in float, which runs as two vectors of four.
        float pr[8];
        float pi[8];
        for (std::size_t k = 0; k < 8; ++k) {
            // Lane k starts with the phasor of sample k of the chunk.
            const ComplexD p = multiply(phasor, steps[k]);
            pr[k] = static_cast<float>(p.re);
            pi[k] = static_cast<float>(p.im);
        }
        Floats aRe, aIm, bRe, bIm;
        std::memcpy(&aRe, pr, sizeof(aRe));
        std::memcpy(&aIm, pi, sizeof(aIm));
        std::memcpy(&bRe, pr + 4, sizeof(bRe));
        std::memcpy(&bIm, pi + 4, sizeof(bIm));
        const float* xi = inI + start;
        const float* xq = inQ + start;
        float* yi = outI + start;
        float* yq = outQ + start;
        std::size_t k = 0;
        for (; k + 8 <= w; k += 8) {
            rotateFour(aRe, aIm, xi + k, xq + k, yi + k, yq + k);
            rotateFour(bRe, bIm, xi + k + 4, xq + k + 4, yi + k + 4, yq + k + 4);
            advance(aRe, aIm, s8Re, s8Im);
            advance(bRe, bIm, s8Re, s8Im);
        }
        // The lanes already hold the phasors of the next eight samples. With 13 samples one group
        // is done, and samples 8 to 12 take lanes 0 to 4, the last from the second vector.
        for (std::size_t l = 0; k < w; ++k, ++l) {
            const float r = l < 4 ? aRe[l] : bRe[l - 4];
            const float m = l < 4 ? aIm[l] : bIm[l - 4];
            const float a = xi[k];
            const float b = xq[k];
            yi[k] = r * a - m * b;
            yq[k] = r * b + m * a;
        }
        // Jumps from the chunk's start to its end in double precision, independent of the rounding
        // in the float lanes.
        phasor = multiply(phasor, power(step, w));
        // Rounding would slowly move the magnitude away from 1 and with it the output level, so it
        // is brought back after each chunk; the test avoids a division by zero.
        const double magnitude = std::hypot(phasor.re, phasor.im);
        if (magnitude > 0.0) {
            phasor.re /= magnitude;
            phasor.im /= magnitude;
        }
    }
    phasorRe_ = phasor.re;
    phasorIm_ = phasor.im;
}

}  // namespace sdrdsp_blocks
