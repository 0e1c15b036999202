// The RSPdx's and VIDodE2's gain: the band rows, the LNA tables of normal and
// HDR reception, the front-end attenuator codes and the gain figures from
// each model's calibration curves. Pure functions over constant tables.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/GainFigures.h"

namespace zovizid::device::rspdx {

using common::rsp::GainFigures;

// One LNA state: front-end attenuation (dB), the LNA-off loss (dB, 0 with
// the LNA on) and the mixer flag (never set in these tables).
struct LnaEntry {
    uint8_t attenuationDb;
    uint8_t lnaOffLossDb;
    uint8_t mixer;
};

constexpr int32_t kLnaRows = 8;
constexpr int32_t kLnaStates = 28;
constexpr int32_t kHdrLnaStates = 22;

// The band number (1 to 13) of an RF in MHz; 0 outside 0..2000 MHz.
int32_t bandNumberFor(double rfMHz);
// The front-end type (0 to 5) of a band number.
int32_t frontEndTypeOf(int32_t bandNumber);
// The LNA row (0 to 7) of a band number.
int32_t lnaRowOf(int32_t bandNumber);
// The loss of switching the LNA off (dB) for a band number.
int32_t lnaOffLossOf(int32_t bandNumber);

// Row clamped to 0..7, state to 0..27.
LnaEntry lnaGainReduction(int32_t row, int32_t state);
// State clamped to 0..21.
LnaEntry hdrLnaGainReduction(int32_t state);
// The highest LNA state of a band number (HDR: 21).
int32_t lnaStateLimit(int32_t bandNumber, bool hdr);
bool lnaStateValid(int32_t bandNumber, bool hdr, int32_t state);

// The attenuator's 4-bit code for dB 0..36; 0 for anything it has no code for.
uint8_t attenuatorCode(int32_t db);
struct AttenuatorSetting {
    uint8_t code;
    uint8_t rangeBit;
};
// Normal reception: code and range bit for an attenuation in a band.
AttenuatorSetting attenuatorFor(int32_t bandNumber, int32_t db);
// HDR reception: code and range bit for an attenuation.
AttenuatorSetting hdrAttenuatorFor(int32_t db);

// The tuner's gain word: gRdB with the LNA-off bits of the band's type.
int32_t gainWord(int32_t bandNumber, int32_t gRdB, const LnaEntry& entry);
// gRdB plus the state's attenuation plus the LNA-off loss.
int32_t totalGainReduction(int32_t bandNumber, int32_t gRdB, const LnaEntry& entry);

// Figures from the model's curves (isR2: VIDodE2).
GainFigures gainFigures(bool isR2, int32_t bwType, int32_t ifType, bool lowIfActive, int32_t minGr, int32_t gRdB,
                        double rfMHz, int32_t lnaState, bool dabNotchOn, bool antennaC);
GainFigures hdrGainFigures(bool isR2, int32_t hdrFrequencyHz, bool planActive, int32_t lnaState);

// The DAB notch's loss (dB) at an RF.
double dabNotchLossDb(double rfMHz);

}  // namespace zovizid::device::rspdx
