// The Airspy's real-to-IQ converter: a block of real int16 samples becomes,
// in place, half as many complex samples (I, Q interleaved). It removes DC,
// moves the spectrum down by a quarter of the real rate, filters the
// in-phase branch with a half-band FIR and delays the quadrature branch to
// match. Integer arithmetic only; nothing is allocated after create, and the
// four passes are separate loops the compiler can vectorise.
//
// State carries across calls, so consecutive blocks are one stream. One
// converter belongs to one thread.
#pragma once

#include <cstdint>

namespace zovizid::device::airspy {

struct airspy_iq_converter {
    int n;           // taps used: kernel length / 2 + 1 (24 for 47 taps)
    int firIndex;    // newest sample's place in firQueue; counts down
    int delayIndex;  // place in delayLine
    int16_t oldX;    // DC stage: previous input
    int16_t oldY;    // DC stage: previous output
    int32_t oldE;    // DC stage: rounding remainder carried forward
    int32_t* firKernel;  // [n]: the even-indexed taps of the kernel
    int32_t* firQueue;   // [16 n]: history, rewound once every 15 n + 1 samples
    int16_t* delayLine;  // [n / 2]: the quadrature branch's delay
};

// The half-band kernel the driver uses: 47 taps in Q15.
inline constexpr int kHalfBandTaps = 47;
extern const int16_t kHalfBandKernel[kHalfBandTaps];

// A converter for an odd-length kernel, in its reset state; null when the
// length is below 3 or memory runs out.
airspy_iq_converter* airspy_iq_create(const int16_t* kernel, int length);
void airspy_iq_free(airspy_iq_converter* cnv);
void airspy_iq_reset(airspy_iq_converter* cnv);
// count real samples in, count / 2 complex samples out, in place. count <= 0
// does nothing.
void airspy_iq_process(airspy_iq_converter* cnv, int16_t* samples, int count);

}  // namespace zovizid::device::airspy
