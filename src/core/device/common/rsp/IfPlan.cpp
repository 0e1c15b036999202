/*
 * Turns bandwidth, IF type and sample rate into an IF frequency, a register word and mixing
 * factors. Rates are rounded to whole Hz first, so a tiny floating-point error still matches a
 * listed rate. ifFrequencyHz's two shifted IFs apply under the same conditions as the 6 MHz and 8
 * MHz rows of kLowIfRows, so a change to one needs the other.
 */
#include "core/device/common/rsp/IfPlan.h"

#include <cmath>

namespace zovizid::device::common::rsp {

namespace {

int64_t roundedHz(double fsHz) {
    return static_cast<int64_t>(std::llround(fsHz));
}

struct LowIfRow {
    int32_t ifType;
    int64_t fsHz;
    int32_t bwA, bwB;  // bwType must be one of the two; bwB -1 with bwA -1: at most 1536
    LowIfFactors factors;
};

// divisor << shift is the rate reduction: 1 << 2 = 4 takes 8.192 MHz to 2.048 MHz, and 3 << 0 = 3
// takes 6 MHz to 2 MHz.
constexpr LowIfRow kLowIfRows[] = {
    {450, 2000000, 200, 300, {true, 3, 2, 1, 0}},    {450, 2000000, 600, 600, {true, 1, 1, 1, 0}},
    {1620, 6000000, -1, -1, {true, 2, 0, 3, 0}},     {2048, 8192000, 1536, 1536, {true, 3, 2, 1, 0}},
    {2048, 8000000, 1536, 5000, {true, 3, 2, 1, 1}},
};

// A code from 0 to 7 in bits 14 to 16, rising with the bandwidth.
int32_t bandwidthBits(int32_t bwType) {
    switch (bwType) {
        case 200:
            return 0;
        case 300:
            return 0x4000;
        case 600:
            return 0x8000;
        case 5000:
            return 0x10000;
        case 6000:
            return 0x14000;
        case 7000:
            return 0x18000;
        case 8000:
            return 0x1C000;
        default:
            return 0xC000;  // 1536 and anything unknown
    }
}

// Bits 12 and 13; 2048 and ifKHzFor's -1 both leave them 0.
int32_t ifBits(int32_t ifKHz) {
    switch (ifKHz) {
        case 0:
            return 0x3000;
        case 1620:
            return 0x1000;
        case 450:
            return 0x2000;
        default:
            return 0;
    }
}

}  // namespace

double ifFrequencyHz(int32_t bwType, int32_t ifType, double fsHz) {
    if (ifType == 0) return 0.0;
    double base = 0.0;
    if (ifType == 2048)
        base = 2048000.0;
    else if (ifType == 1620)
        base = 1620000.0;
    else if (ifType == 450)
        base = 450000.0;
    const int64_t fs = roundedHz(fsHz);
    if (fs == 8000000 && ifType == 2048 && (bwType == 1536 || bwType == 5000)) return 2000000.0;
    if (fs == 6000000 && ifType == 1620 && bwType <= 1536) return 1580000.0;
    return base;
}

int32_t ifKHzFor(int32_t ifType) {
    return ifType == 0 || ifType == 450 || ifType == 1620 || ifType == 2048 ? ifType : -1;
}

int32_t ifBandwidthWord(const BandRecord& band, int32_t bwType, int32_t ifKHz, bool bwOnly) {
    static constexpr int32_t kBase[6] = {0x040E10, 0x040420, 0x040440, 0x040E10, 0x040480, 0x040500};
    const int32_t base = band.band >= 0 && band.band <= 5 ? kBase[band.band] : 0;
    // The three parts share no bits, so adding cannot carry: band 1, zero IF and 1536 give
    // 0x040420 + 0x3000 + 0xC000 = 0x04F420, or 0x00F420 after the bwOnly mask.
    int32_t word = base + ifBits(ifKHz) + bandwidthBits(bwType);
    if (bwOnly) {
        word &= ~0x0E0000;
        if (band.loHz == 144000000) word |= 0x020000;
    }
    return word & 0xFFFFFF;
}

LowIfFactors lowIfRateFactors(int32_t bwType, int32_t ifType, double fsHz) {
    const int64_t fs = roundedHz(fsHz);
    for (const LowIfRow& row : kLowIfRows) {
        if (row.ifType != ifType || row.fsHz != fs) continue;
        const bool bwMatches = row.bwA < 0 ? bwType <= 1536 : (bwType == row.bwA || bwType == row.bwB);
        if (bwMatches) return row.factors;
    }
    // Without a matching row the factors stay inactive, with a divisor of 1.
    return LowIfFactors{};
}

}  // namespace zovizid::device::common::rsp
