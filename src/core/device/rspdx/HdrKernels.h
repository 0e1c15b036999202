// The NCO path's steps in 16-bit lanes, for processors with AVX2. Mixed
// samples always fit 16 bits, and so do the first stage's outputs for any
// signal short of full-scale noise shaped against the filter; in 16 bits one
// instruction multiplies and adds two taps for eight outputs, where the
// kernel set's 32-bit path takes one tap per multiply. Every result equals
// the kernel set's, bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

namespace zovizid::device::rspdx {

// True when the stream runs the avx2 kernel set (which the processor has
// then been seen to support); the kernels below run only then.
bool hdrWideKernels();

// The vector width the kernels below run at. avx512 takes 512-bit vectors
// and multiplies and adds with VNNI's vpdpwssd, which wraps mod 2^32 as
// vpmaddwd followed by vpaddd does, so the sums are the same bits.
enum class HdrWidth : uint8_t { avx2, avx512 };

// The widths this processor runs, narrowest first: avx2, then avx512 where
// the processor and the operating system support AVX-512 F, BW, DQ and VNNI.
// Asked once.
std::span<const HdrWidth> hdrWidths();

// The width in use: the override when one is installed, else the widest.
HdrWidth hdrWidth();

// Installs a width that hdrWidth() returns in place of the widest (one of
// hdrWidths()); null removes it. For tests that run every width.
void setHdrWidthOverride(const HdrWidth* width);

// out[k] = (c[k] * x[k] + 0x4000) >> 15, for |c[k]| <= 32767.
void hdrMix16(const int16_t* x, uint32_t n, const int32_t* c, int16_t* out);

// A filter decimating by 2: out[k] = (sum_t taps[t] * x[2k + nTaps-1 - t]
// + 0x4000) >> 15, taps applied newest first as the kernel set's
// firDecimate applies them. x points at the oldest input of output 0; for an
// odd nTaps one element past the last output's newest input is read (and
// multiplied by zero). The sums are 32-bit, as the kernel set's. nTaps is at
// most kHdrMaxTaps.
constexpr uint32_t kHdrMaxTaps = 160;
void hdrFirDecimate2(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* out);

// The same, also writing each output saturated to 16 bits into out16: true
// when every output fitted, out16 then holding them exactly. A stage whose
// outputs feed a 16-bit stage narrows them as it stores them.
bool hdrFirDecimate2Narrowed(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* out,
                             int16_t* out16);

// The same writing only the outputs saturated to 16 bits, as the kernel
// set's narrow would turn hdrFirDecimate2's.
void hdrFirDecimate2Saturated(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps,
                              int16_t* out16);

// The oscillator's values for n samples of the given phases. The values
// come from kHdrAvx2Lanes phasors, the first phase's turned by k steps
// (turnCos[k], turnSin[k], k = 0 .. kHdrAvx2Lanes - 1) and then rotated by
// (rotCos, rotSin), the rotation of kHdrAvx2Lanes steps; false when a scaled
// value lay within `margin` of a rounding boundary (the caller then computes
// the chunk directly).
constexpr uint32_t kHdrAvx2Lanes = 16;
constexpr uint32_t kHdrAvx512Lanes = 32;
bool hdrOscillatorChunk(const double* phases, const double* turnCos, const double* turnSin, double rotCos,
                        double rotSin, double margin, int32_t* cosQ15, int32_t* minusSinQ15, uint32_t n);

// The pieces the vector widths share, internal to each file for the same
// reason as hdrNextPhase.
namespace {

// The first `lanes` scaled values of a chunk, unrounded: the first phase's
// phasor turned by k steps.
inline void hdrTurnedPhasors(double phase, const double* turnCos, const double* turnSin, uint32_t lanes,
                             double* cosOut, double* minusSinOut) {
    const double c0 = 32767.0 * std::cos(phase), s0 = -32767.0 * std::sin(phase);
    for (uint32_t k = 0; k < lanes; ++k) {
        cosOut[k] = c0 * turnCos[k] + s0 * turnSin[k];
        minusSinOut[k] = s0 * turnCos[k] - c0 * turnSin[k];
    }
}

// Rounds the values the lanes hold for a chunk's last samples; false when one
// lay within margin of a rounding boundary.
inline bool hdrRoundLeftover(const double* cosIn, const double* minusSinIn, uint32_t count, double margin,
                             int32_t* cosQ15, int32_t* minusSinQ15) {
    bool clear = true;
    for (uint32_t j = 0; j < count; ++j) {
        for (double v : {cosIn[j], minusSinIn[j]})
            clear = clear && !(std::fabs(v - std::nearbyint(v)) > 0.5 - margin);
        cosQ15[j] = static_cast<int32_t>(std::nearbyint(cosIn[j]));
        minusSinQ15[j] = static_cast<int32_t>(std::nearbyint(minusSinIn[j]));
    }
    return clear;
}

}  // namespace

// Phases from..n-1 of the chain p[k] = hdrNextPhase(p[k - 1], step), given
// p[from - 1] and the lag phases before p[from] (lag at least 8): guessed as
// p[k - lag] + lagStep, eight at a time, and kept where each equals one step
// from its predecessor; a group that does not is computed step by step, and
// lagStep then takes the difference across lag it ends with. Returns how many
// phases were guessed.
uint32_t hdrGuessedPhases(double* p, uint32_t from, uint32_t n, double step, uint32_t lag, double& lagStep);

// The same decimating by 3, for an even nTaps, through three planes of
// input pairs: plane r's element m holds inputs 3m + r and 3m + r + 1, so
// every pair of taps reads eight outputs' inputs in one load. planes has
// room for 3 * (nOut + nTaps / 3 + kHdrPlanePad) values. Reads no input past the last
// output's newest.
constexpr uint32_t kHdrPlanePad = 8;
void hdrFirDecimate3(const int16_t* x, uint32_t nOut, const int32_t* taps, uint32_t nTaps, int32_t* planes,
                     int32_t* out);

// Copies n values to 16 bits; false (and out unfinished) when one does not fit.
bool hdrNarrowExact(const int32_t* x, uint32_t n, int16_t* out);

}  // namespace zovizid::device::rspdx
