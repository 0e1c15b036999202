/*
 * Picks a packet format and clock settings for a sample rate, then computes the ADC clock's
 * register values. streamFormatForRate supplies the divider and select code that adcClockWord
 * takes, so it comes first. Both return 3 on a rate they refuse and leave their output untouched.
 */
#include "core/device/common/rsp/StreamFormat.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace zovizid::device::common::rsp {

namespace {

constexpr double kMaxRateMHz = 12.083904;

struct FormatRow {
    int32_t samplesPerPacket;
    uint8_t kind;  // 1: 23,976 packets/s, 2: 7,992 packets/s
    int32_t code;
    bool inclusive;
};

constexpr FormatRow kLowIfRows[] = {
    {504, 2, 1044, true},
    {504, 1, 1044, true},
};

// Rows must stay in rising order of rate limit, because the first that fits is taken. The limits
// here run 2.013984, 2.685312, 6.041952, 8.055936, 9.206784 and 12.083904 MHz.
constexpr FormatRow kZeroIfRows[] = {
    {252, 2, 20, true}, {336, 2, 5, true},   {252, 1, 20, true},
    {336, 1, 5, true},  {384, 1, 37, false}, {504, 1, 3092, true},
};

double rowLimitMHz(const FormatRow& row) {
    const double packetRate = row.kind == 1 ? 23976.0 : 7992.0;
    return row.samplesPerPacket * packetRate / 1e6;
}

// For rates from 2 to 10 MHz these dividers keep adcClockWord's ratio between about 15 and 23,
// well within its 1 to 31.
int32_t clockDividerFor(double mhz) {
    if (mhz <= 2.485) return 16;
    if (mhz <= 2.865) return 14;
    if (mhz <= 3.388) return 12;
    if (mhz <= 4.145) return 10;
    if (mhz <= 5.347) return 8;
    if (mhz <= 7.569) return 6;
    return 4;
}

int32_t clockSelectFor(double mhz) {
    if (mhz <= 5.8) return 4;
    if (mhz <= 6.9) return 5;
    if (mhz <= 8.1) return 6;
    return 7;
}

// Minus 3% of the rate, -240000 at 8 MHz; NaN or a value beyond int32_t becomes the minimum.
int32_t syncLimitFor(double fsHz) {
    const double limit = -std::round(fsHz * 0.03);
    if (!(limit >= std::numeric_limits<int32_t>::min() && limit <= std::numeric_limits<int32_t>::max())) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(limit);
}

}  // namespace

// Zero IF at 8 MHz takes the fourth row: 336 samples, code 5 | 0x80 = 0x85, divider 4, select 6.
int32_t streamFormatForRate(bool ifNotZero, bool bulk, StreamFormat& out, double fsHz) {
    const double mhz = fsHz / 1e6;
    if (!(mhz <= kMaxRateMHz)) {
        return 3;
    }
    const FormatRow* rows = ifNotZero ? kLowIfRows : kZeroIfRows;
    const int count = ifNotZero ? 2 : 6;
    const FormatRow* chosen = nullptr;
    for (int k = 0; k < count; ++k) {
        const double limit = rowLimitMHz(rows[k]);
        if (rows[k].inclusive ? mhz <= limit : mhz < limit) {
            chosen = &rows[k];
            break;
        }
    }
    if (chosen == nullptr) {
        return 3;
    }
    out.fsMHz = mhz;
    // Bulk changes only this field; the code and samples per packet still come from the chosen
    // row.
    out.packetFormat = bulk ? 3 : chosen->kind;
    out.formatCode = chosen->kind == 1 ? (chosen->code | 0x80) : chosen->code;
    out.samplesPerPacket = chosen->samplesPerPacket;
    out.clockDivider = clockDividerFor(mhz);
    out.clockSelect = clockSelectFor(mhz);
    out.syncLimit = syncLimitFor(fsHz);
    return 0;
}

int32_t adcClockWord(int32_t clockDivider, int32_t clockSelect, uint8_t reCal, int32_t out[2], double fsHz,
                     double ppm) {
    if (!(fsHz >= 2000000.0 && fsHz <= 10000000.0)) {
        return 3;
    }
    // 2.048 MHz with divider 16 and no ppm gives 16.384: n is 16 and the 20-bit fraction 402653.
    const double r = clockDivider * 12 * fsHz / 24000000.0 * (1.0 - ppm * 1e-6);
    const double whole = std::trunc(r);
    if (!(whole >= std::numeric_limits<int32_t>::min() && whole <= std::numeric_limits<int32_t>::max())) {
        return 3;
    }
    const int32_t n = static_cast<int32_t>(whole);
    double frac = std::trunc((r - n) * 1048576.0 + 0.5);
    if (frac < 0.0) frac = 0.0;
    // Rounding can reach 0x100000 just below a whole number; the cap keeps it in 20 bits without a
    // carry into n.
    if (frac > 0xFFFFF) frac = 0xFFFFF;
    if (n < 1 || n > 31) {
        return 3;
    }
    // n fills bits 7 to 11, and reCal must stay within 0 to 3 to keep clear of clockSelect at bit
    // 14.
    out[0] = static_cast<int32_t>(frac);
    out[1] =
        n << 7 | static_cast<int32_t>(reCal) << 12 | clockSelect << 14 | ((clockDivider - 2) / 2) << 2 | 3;
    return 0;
}

}  // namespace zovizid::device::common::rsp
