// HDR reception below 2 MHz: when it is in force, the frequency its
// down-conversion centres on, and the check that tells the stream thread to
// rebuild its filters and oscillators.
#pragma once

#include <cstdint>

namespace zovizid::device::rspdx {

constexpr int32_t kHdrDefaultFrequencyHz = 875000;

// hdrEnable 1 and an RF below 2 MHz.
bool hdrActive(uint8_t hdrEnable, double rfHz);
// The RF in whole hertz up to 2 MHz (included), 875 kHz above; an RF that no
// 32-bit integer holds gives 0x80000000.
int32_t hdrFrequencyFor(double rfHz);

struct HdrChangeCheck {
    uint8_t valid = 0;
    int32_t bandwidth = -1;
    uint8_t bandHdr = 0;
    int32_t frequencyHz = 0;

    // True when the down-conversion must be rebuilt; stores the values.
    bool changed(int32_t bw, uint8_t hdr, int32_t frequency, bool restart);
};

}  // namespace zovizid::device::rspdx
