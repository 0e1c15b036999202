/*
 * Stateless mappings from the RF, and a change check that compares each call with the one before.
 */
#include "core/device/rspdx/Hdr.h"

#include <cmath>

namespace zovizid::device::rspdx {

bool hdrActive(uint8_t hdrEnable, double rfHz) { return hdrEnable == 1 && rfHz < 2000000.0; }

int32_t hdrFrequencyFor(double rfHz) {
    // Negated so that a NaN also takes the default.
    if (!(rfHz <= 2000000.0)) return kHdrDefaultFrequencyHz;
    const double whole = std::trunc(rfHz);
    // Truncating first lets -2147483648.5 through to the cast.
    if (!(whole >= -2147483648.0)) return static_cast<int32_t>(0x80000000u);
    return static_cast<int32_t>(whole);
}

bool HdrChangeCheck::changed(int32_t bw, uint8_t hdr, int32_t frequency, bool restart) {
    // With valid still 0, the first call reports a change whatever its arguments.
    const bool same = valid != 0 && bw == bandwidth && hdr == bandHdr;
    const bool result = same ? (restart || frequency != frequencyHz) : true;
    bandwidth = bw;
    bandHdr = hdr;
    frequencyHz = frequency;
    valid = 1;
    return result;
}

}  // namespace zovizid::device::rspdx
