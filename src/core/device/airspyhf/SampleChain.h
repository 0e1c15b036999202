// The HF+ stream thread's conversion of one transfer at a time, without
// threads or queues: the context's conversion to corrected complex floats,
// rounding to int16 planes, the resampler from the device rate to the asked
// rate, and the output waiting to be cut into blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/device/airspyhf/IqBalancer.h"
#include "core/dsp/Resampler.h"

namespace zovizid::device::airspyhf {

class Context;

class SampleChain {
public:
    static constexpr int kBlockSamples = kBalancerFftSize;  // one 16 KiB transfer

    // New rates (Hz): the resampler is rebuilt and the output emptied.
    void configure(double inRateHz, double outRateHz);
    // The resampler's history and the output emptied; rates kept.
    void restart();
    // Empties the waiting output only.
    void clearOutput();

    // One transfer (kBlockSamples raw samples) through the chain; its output
    // is appended to what waits.
    void process(Context& context, const uint8_t* raw);

    size_t available() const { return outI_.size() - taken_; }
    // Moves the first n waiting samples to i and q.
    void take(size_t n, int16_t* i, int16_t* q);

private:
    void compact();

    // In signal-flow order.
    HfComplex floats_[kBlockSamples];
    int16_t blockI_[kBlockSamples];
    int16_t blockQ_[kBlockSamples];
    dsp::Resampler resampler_;
    std::vector<int16_t> outI_, outQ_;
    size_t taken_ = 0;  // samples of outI_/outQ_ already taken
};

// One converted component as a 16-bit sample: 32768 v rounded to the
// nearest integer (ties to even) and clamped to -32768 .. 32767.
int16_t toInt16(float v);

// Samples per delivered block for an output rate: about 4 ms of output.
uint32_t blockSizeFor(double outRateHz);

}  // namespace zovizid::device::airspyhf
