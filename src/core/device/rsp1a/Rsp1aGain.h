// The RSP1 and RSP1A gain arithmetic: LNA tables, the tuner's gain code,
// the RSP1A's front-end attenuator and band bits, the bridge GPIO word and
// the gain figures. Pure functions over constant tables.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/BandRecord.h"
#include "core/device/common/rsp/GainFigures.h"

namespace zovizid::device::rsp1a {

constexpr uint8_t kHwRsp1 = 1;
constexpr uint8_t kHwRsp1a = 0xFF;

// One LNA state: front-end attenuation (dB), tuner LNA off, mixer gain reduced.
struct LnaTriple {
    uint8_t lnaDb;
    uint8_t lnaOff;
    uint8_t mixerOff;
};

int32_t numLnaStates(uint8_t hwVersion);
int32_t limitLnaState(uint8_t hwVersion, int32_t lnaState);
int32_t lnaGroup(uint8_t hwVersion, const common::rsp::BandRecord& band);
LnaTriple lnaTriple(uint8_t hwVersion, const common::rsp::BandRecord& band, int32_t lnaState);
// The tuner LNA's worth in the band (dB).
int32_t lnaStepDb(int32_t band);
// lnaDb + the LNA step when off + 19 dB when the mixer is reduced.
int32_t lnaGainReduction(uint8_t hwVersion, const common::rsp::BandRecord& band, int32_t lnaState);
bool lnaStateValid(uint8_t hwVersion, const common::rsp::BandRecord& band, int32_t lnaState);
bool gainParamsValid(uint8_t hwVersion, const common::rsp::BandRecord& band, int32_t gRdB, int32_t minGr,
                     int32_t lnaState);
// The gain field of tuner register 1 (before the DC bits).
int32_t gainCode(uint8_t hwVersion, const common::rsp::BandRecord& band, int32_t gRdB, int32_t lnaState);
int32_t totalGainReduction(uint8_t hwVersion, const common::rsp::BandRecord& band, int32_t gRdB,
                           int32_t lnaState);
// Bits 5 to 7 of the RSP1A's expander register 0x12 for an attenuation.
uint8_t attenuatorBits(int32_t lnaDb);
// Bit 1 of the RSP1A's expander register 0x13.
bool attenuatorFlag(int32_t lnaDb);
// Bits 0 to 4 of the RSP1A's expander register 0x12.
uint8_t bandGpioBits(const common::rsp::BandRecord& band);
uint32_t bridgeGpioWord(uint8_t hwVersion, const common::rsp::BandRecord& band);
int32_t gainBandIndex(uint8_t hwVersion, float mhz);
double dabNotchLoss(float mhz);
common::rsp::GainFigures gainFiguresFor(uint8_t hwVersion, int32_t bwType, int32_t ifType, bool lowIfActive,
                                        int32_t minGr, int32_t gRdB, float mhz, int32_t lnaState,
                                        bool dabNotch);

}  // namespace zovizid::device::rsp1a
