// The HDR path at a 6 MHz converter rate: a tabulated oscillator mixes the
// real input to zero IF and a 140-tap stage of the HDR bandwidth filters and
// decimates by 3 to a 2 MHz complex stream.
#pragma once

#include <cstdint>
#include <vector>

namespace zovizid::device::rspdx {

// One tabulated tone: N values of round(32767 cos(2 pi k n / N)).
struct HdrFilterSet {
    uint32_t frequencyHz;  // 0xFFFFFFFF: the default row (875 kHz)
    uint32_t qStart;       // a quarter cycle of the tone ahead
    uint64_t length;
    const int32_t* table;
};

constexpr int32_t kHdrFilterSets = 10;
constexpr int32_t kHdrDefaultSet = 9;
extern const HdrFilterSet hdrFilterSets[kHdrFilterSets];

class HdrFilterBank {
public:
    static constexpr uint32_t kHistory = 139;
    static constexpr double kRateHz = 6000000.0;

    HdrFilterBank();
    // Histories zeroed; the set of frequencyHz, or an oscillator of that
    // frequency built the way the sets are when none matches.
    void select(int32_t frequencyHz);
    // Reads count samples of i; writes ceil(count / 3) complex outputs from
    // the start of iOut and qOut, saturated to 16 bits; returns their number.
    uint32_t process(const int16_t* i, uint32_t count, int32_t bandwidth, int16_t* iOut, int16_t* qOut);

    int32_t set = kHdrDefaultSet;  // -1: an oscillator of its own
    int32_t iIndex = 0;
    int32_t qIndex = 0;
    std::vector<int32_t> mixedI, mixedQ;
    // The oscillator in use: cosine and minus sine, one period each.
    std::vector<int32_t> oscI, oscQ;

private:
    // The kernel set's 32-bit steps.
    void mixAndFilter(const int16_t* in, uint32_t count, int32_t bandwidth, uint32_t outputs);
    // The same in 16-bit lanes (always exact here: mixed samples fit 16 bits).
    void mixAndFilter16(const int16_t* in, uint32_t count, int32_t bandwidth, uint32_t outputs);

    // The oscillator repeated to at least kLongTable values, so that a block
    // mixes in a few long runs.
    static constexpr uint32_t kLongTable = 1024;
    std::vector<int32_t> longI_, longQ_;
    std::vector<int32_t> mixed32I_, mixed32Q_;  // mixed I and Q, 32 bits, history in front
    std::vector<int16_t> mixed16I_, mixed16Q_;  // mixed I and Q, 16 bits, history in front
    std::vector<int32_t> planes_;               // the 16-bit filter's scratch
    std::vector<int32_t> outI_, outQ_;          // before narrowing
};

// The oscillator of a frequency at 6 MHz: cos and -sin over the smallest
// whole number of periods that fits a whole number of samples.
void hdrOscillator(int32_t frequencyHz, std::vector<int32_t>& cosTable, std::vector<int32_t>& minusSinTable);

}  // namespace zovizid::device::rspdx
