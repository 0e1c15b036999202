// The RF synthesiser's words for a frequency, and the tuned RF the gain
// figures are looked up at.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/BandRecord.h"

namespace zovizid::device::common::rsp {

struct RfSynthWords {
    int32_t afcWord = 0;  // tuner register 3
    int32_t rfWord = 0;   // tuner register 2
    int32_t intPart = 0;
    int32_t fracPart = 0;
    uint16_t afc = 0;
    double synthHz = 0.0;  // the frequency synthesised
    int32_t error = 0;     // 0, 1 integer out of range, 2 fraction out of range
};

// 0, or 3 with out.error set when the integer or fraction cannot be programmed.
int32_t rfSynthWord(const BandRecord& band, RfSynthWords& out, double rfHz, double ppm, double ifHz);

// The RF the synthesiser is set to: the band's offset plus the RF corrected
// by ppm (a hair below the RF when no correction is asked) plus offsetHz.
double correctedRf(const BandRecord& band, double rfHz, double ppm, double offsetHz);
// The five words for a synthesiser frequency: AFC word, RF word, INT, FRAC,
// AFC. 0, 1 when INT is outside 1..63, 2 when FRAC is above 4095.
int32_t rfSynthWordRaw(uint32_t words[5], double frequencyHz);

// (a - b - c) / 1e6 as a float, saturating to +-infinity beyond its range.
float rfOffsetMHz(double a, double b, double c);

}  // namespace zovizid::device::common::rsp
