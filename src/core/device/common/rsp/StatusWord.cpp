/*
 * Unpacks six adjacent bit fields from the status word and repacks them, spaced differently, into
 * two set-up words with fixed low bits.
 */
#include "core/device/common/rsp/StatusWord.h"

namespace zovizid::device::common::rsp {

void decodeStatusWord(StatusFields& out, uint32_t s) {
    out.f0 = static_cast<int32_t>(s & 0x1F);
    out.f1 = static_cast<int32_t>((s >> 5) & 0xF);
    out.f2 = static_cast<int32_t>((s >> 9) & 0x1F);
    out.f3 = static_cast<int32_t>((s >> 14) & 0xF);
    out.f4 = static_cast<int32_t>((s >> 18) & 0x1F);
    const int32_t f5 = static_cast<int32_t>((s >> 23) & 7);
    // The tuner never takes setting 4 back; it means 3.
    out.f5 = f5 == 4 ? 3 : f5;
}

// mode has bit 4 alone, so it must be 0 or 1; a larger value would run into f0.
void tunerInitWords(const StatusFields& f, int32_t mode, int32_t& first, int32_t& second) {
    first = f.f0 << 5 | f.f1 << 11 | mode << 4 | 0xD;
    second = f.f5 << 21 | f.f2 << 5 | f.f4 << 16 | f.f3 << 11 | 0xE;
}

}  // namespace zovizid::device::common::rsp
