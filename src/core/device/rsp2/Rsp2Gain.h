// The RSP2's front end: LNA table and state limits, the gain word and total
// reduction of a setting, the attenuator and band-filter GPIO codes, and
// the gain figures reported back. Pure functions over constant tables.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/BandRecord.h"
#include "core/device/common/rsp/GainFigures.h"

namespace zovizid::device::rsp2 {

using common::rsp::BandRecord;

constexpr int32_t kLnaStates = 9;

// One LNA state: front-end attenuator A (dB), tuner LNA reduction B (dB),
// the tuner's 19 dB step C (19 or 0).
struct LnaEntry {
    uint8_t attenuatorDb;
    uint8_t tunerLnaDb;
    uint8_t step19;
};

// What a gain reduction and LNA state make in a front-end group.
struct GainSetting {
    int32_t lnaGroup = 0;
    int32_t attenuatorDb = 0;       // A, as the GPIO gets it
    int32_t attenuatorFigureDb = 0; // A', as the total counts it
    int32_t tunerLnaDb = 0;         // B
    int32_t step19 = 0;             // C
    int32_t gpioCarried = 0;        // the LNA part groups 0 and 3 count
    int32_t word = 0;               // the tuner gain field
    int32_t totalReduction = 0;     // dB
};

// The LNA group: front-end groups 0-2 use 0, 3 uses 1, 4 uses 2, 5 uses 3;
// group 0 on the AM port uses 4.
int32_t lnaGroupFor(int32_t frontEndGroup, bool amPort);
LnaEntry lnaEntry(int32_t frontEndGroup, bool amPort, int32_t lnaState);
// 9 states up to 420 MHz, 5 on the AM port, 6 from 420 MHz.
bool lnaStateValid(int32_t lnaState, int32_t frontEndGroup, bool amPort);
GainSetting gainSetting(int32_t frontEndGroup, bool amPort, int32_t gRdB, int32_t lnaState);
// Bits 2-5 of port 0x13 for an attenuator step.
uint8_t attenuatorCode(int32_t attenuatorDb);
// Bits 3-5 of port 0x12 for the tuned band.
uint8_t bandFilterCode(const BandRecord& frontEnd);
// Bits 2-5 of port 0x13 that band programming leaves until the gain's.
uint8_t bandAttenuatorDefault(const BandRecord& frontEnd);
// Current, highest and lowest gain (dB).
common::rsp::GainFigures gainFigures(int32_t bwType, int32_t ifType, bool lowIfMode, int32_t minGr, int32_t gRdB,
                                     int32_t lnaState, float rfMHz, bool onAmPort);

}  // namespace zovizid::device::rsp2
