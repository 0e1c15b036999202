// The IF of a tuner setting: the IF frequency, the tuner's band/bandwidth/IF
// word and the low-IF rate factors the stream processor mixes with.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/BandRecord.h"

namespace zovizid::device::common::rsp {

// The IF in Hz for bwType (kHz), ifType (kHz, 0 zero IF) and the sample rate.
double ifFrequencyHz(int32_t bwType, int32_t ifType, double fsHz);

// ifType when it is one of 0, 450, 1620 and 2048, else -1.
int32_t ifKHzFor(int32_t ifType);

// The 24-bit word for tuner register 0. bwOnly clears bits 17 to 19 and sets
// bit 17 again for a 144 MHz LO.
int32_t ifBandwidthWord(const BandRecord& band, int32_t bwType, int32_t ifKHz, bool bwOnly);

struct LowIfFactors {
    bool active = false;
    uint8_t kind = 0;  // 1 mix and halve, 2 mix and divide by 3, 3 mix and quarter
    uint32_t shift = 0;
    uint32_t divisor = 1;
    uint32_t eightMHz = 0;
};

LowIfFactors lowIfRateFactors(int32_t bwType, int32_t ifType, double fsHz);

}  // namespace zovizid::device::common::rsp
