// One decimate-by-two half-band stage of the codec's input cascade.
#pragma once

#include <cstdint>
#include <vector>

namespace iqpush {

struct HalfBand {
    int32_t taps = 0;           // N, 3 modulo 4
    int32_t half = 0;           // M = (N - 1) / 2, odd
    float centre = 0.5f;
    std::vector<float> coefs;   // taps at odd offsets 1, 3, ..., M from the centre
    std::vector<float> histI;   // N - 1 history samples, then the block's new samples
    std::vector<float> histQ;
    std::vector<float> centreI, centreQ, pairI, pairQ;  // polyphase work buffers
    int32_t phase = 0;          // 1 when an odd input sample waits for its partner

    // Room for c new samples after the history; returns where I (or Q) goes.
    float* inputI(int c);
    float* inputQ(int c);
    // Outputs that c new samples will give.
    int outputCount(int c) const;
    // Decimates the c samples written through inputI/inputQ into outI/outQ
    // (outputCount(c) each), then keeps the last N - 1 samples as history.
    int process(int c, float* outI, float* outQ);
};

// Kaiser-window design for a pass edge given as a fraction of the stage's input
// rate; resets the history and phase.
void designHalfband(HalfBand& stage, double passEdge, double attenuationDb);

// Delay in input frames of the cascade a float stream of this power and rate gets.
int decimatorDelay(int power, double rate);

}  // namespace iqpush
