// Blind correction of the Airspy HF+'s IQ imbalance. The I and Q paths of
// a zero-IF receiver differ a little in gain and phase, which leaves a
// mirror image of every signal at the opposite frequency. The corrector
// measures how strongly each spectral bin correlates with its mirror bin,
// at the correction in force and at a test point just beside it, and takes
// one secant step per parameter towards the zero of that "mirror utility"
// each time enough signal has been integrated. Every block is corrected
// with the current estimate, interpolated from the previous block's.
//
// Plain functions over one state record; no locking of its own (the caller
// serialises every call on a record). Everything is allocated at creation.
#pragma once

#include <cstdint>

namespace zovizid::device::airspyhf {

struct HfComplex {
    float re;
    float im;
};

inline constexpr int kBalancerFftSize = 4096;
inline constexpr int kBalancerWorkingSize = 12288;  // three FFT lengths
inline constexpr int kBalancerHistory = 4;

struct hf_iq_balancer {
    float phase;          // the phase correction in force (cross-coupling factor)
    float lastPhase;      // the one the previous block used
    float amplitude;      // the amplitude correction in force
    float lastAmplitude;  // the one the previous block used
    float dcI, dcQ;       // running averages of the two parts
    float integratedPower;  // time-domain power of the accepted FFT blocks
    float boostedPower;     // their spectral power weighted round the optimal point
    float maxPower;         // what an integration must reach to be used
    float phaseHistory[kBalancerHistory];
    float amplitudeHistory[kBalancerHistory];
    int skipCounter;     // working buffers filled since the last estimation pass
    int buffersToSkip;
    int workingFill;     // samples in working, 0 .. kBalancerWorkingSize
    int fftIntegration;  // FFT blocks per estimation pass
    int fftOverlap;      // consecutive FFT blocks start kBalancerFftSize / fftOverlap apart
    int correlationIntegration;
    int integratedCount;  // FFT blocks accepted in this integration; -1 right after a restart
    int historyCount;     // 0 .. kBalancerHistory
    int historyIndex;     // 0 .. kBalancerHistory - 1
    int optimalBin;       // kBalancerFftSize / 2: no weighting
    int resetPending;
    int* blockUsed;          // fftIntegration entries
    HfComplex* corrCurrent;  // kBalancerFftSize: mirror correlation at the current point
    HfComplex* corrTest;     // kBalancerFftSize: the same at the test point
    HfComplex* working;      // kBalancerWorkingSize
    float* powerSpectrum;    // kBalancerFftSize
};

// A new record with the given corrections in force; null when memory runs out.
hf_iq_balancer* hf_iq_balancer_create(float initialPhase, float initialAmplitude);
void hf_iq_balancer_destroy(hf_iq_balancer* b);
// New integration settings; the estimation restarts.
void hf_iq_balancer_configure(hf_iq_balancer* b, int buffersToSkip, int fftIntegration, int fftOverlap,
                              int correlationIntegration);
// The point of the band (-0.5 .. 0.5) the estimate is weighted round; 0
// weighs nothing. Restarts the estimation: the caller does this after every
// retune, since the image pattern belongs to the old LO.
void hf_iq_balancer_set_point(hf_iq_balancer* b, float w);
// Removes DC and corrects `count` (at least 2) samples in place; with
// skipEstimation 0 also feeds the estimation.
void hf_iq_balancer_process(hf_iq_balancer* b, HfComplex* samples, int count, int skipEstimation);
// Forward transform of kBalancerFftSize points in place, no scaling; bin k
// (-2048 .. 2047) ends at index k + 2048.
void hf_iq_balancer_fft(HfComplex* x);

// The step one decision takes for a parameter whose mirror utility is
// `current` at the correction in force and `test` at the test point.
float hf_iq_balancer_secant_step(float current, float test);

// The shared tables (built once per process, on first use).
const float* hf_iq_balancer_window();
const float* hf_iq_balancer_boost();

}  // namespace zovizid::device::airspyhf
