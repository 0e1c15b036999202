// The RSP1B's LNA table, LNA-state limits, tuner LNA control word and the
// GPIO bits of its front-end attenuator and band switches. Pure functions
// over constant tables and the front-end record of the tuned RF.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/BandRecord.h"

namespace zovizid::device::rsp1b {

using common::rsp::BandRecord;

// One LNA state: attenuation (dB), band-step marker, 19 dB marker (markers
// count only as zero or not).
struct LnaEntry {
    uint8_t attenuationDb;
    uint8_t bandStep;
    uint8_t step19;
};

constexpr int32_t kLnaStates = 10;

// The front-end record's LNA group (0 to 4) and sub-band.
int32_t lnaGroupOf(const BandRecord& frontEnd);
int32_t subBandOf(const BandRecord& frontEnd);
LnaEntry lnaEntry(const BandRecord& frontEnd, int32_t lnaState);

// The tuner's LNA control word: the gain reduction with the marker bits.
int32_t lnaControlWord(const BandRecord& frontEnd, int32_t gainReduction, int32_t lnaState);
// gainReduction plus the state's LNA gain reduction (dB).
int32_t lnaGainReduction(const BandRecord& frontEnd, int32_t gainReduction, int32_t lnaState);
// Bits 2-4 of port 0x13 for an attenuation (dB).
uint8_t lnaAttenuatorBits(int32_t attenuationDb);
// Bit 7 of port 0x12 for the band.
uint8_t bandGpioBit(const BandRecord& frontEnd);
// Bits 0, 1, 6 and 7 of port 0x13 for the band.
uint8_t bandLnaCode(const BandRecord& frontEnd);
// Bit 5 of port 0x12: 20 dB or more of attenuation, or band 0 below 50 MHz.
bool lnaBit(const BandRecord& frontEnd, int32_t attenuationDb);
// States 7-9 are refused below 50 MHz, state 9 from 1 GHz.
bool lnaStateValid(const BandRecord& frontEnd, int32_t lnaState);

}  // namespace zovizid::device::rsp1b
