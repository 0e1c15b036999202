// The HDR path at converter rates other than 6 MHz: a numerically controlled
// oscillator mixes the real input to zero IF, a 23-tap stage halves the rate
// and a 94-tap stage of the HDR bandwidth halves it again.
#pragma once

#include <cstdint>
#include <vector>

namespace zovizid::device::rspdx {

class HdrShifter {
public:
    static constexpr uint32_t kMixedHistory = 22;
    static constexpr uint32_t kFirstStageHistory = 93;

    HdrShifter();
    // Histories zeroed, phase 0, oscillator at frequencyHz for a converter
    // running at rateHz.
    void reset(int32_t frequencyHz, double rateHz);
    // Reads count samples of i; writes count / 4 complex outputs from the
    // start of iOut and qOut (which may be i and q); returns count / 4.
    uint32_t process(const int16_t* i, uint32_t count, int32_t bandwidth, int16_t* iOut, int16_t* qOut);

    double phase = 0.0;  // radians
    double step = 0.0;   // radians per sample
    std::vector<int32_t> mixedI, mixedQ;
    std::vector<int32_t> firstI, firstQ;
};

}  // namespace zovizid::device::rspdx
