// What an RDS demodulator shows for its station: the texts its best decoder
// reported, and the station record merged from its decoders.
#pragma once

#include "sdrdsp/fm/RdsStationData.h"

#include <cstdint>
#include <string>

namespace sdrdsp_fm {

struct RdsReportedTexts {
    std::uint16_t reportedPi = 0;  // the PI these texts belong to
    std::string ps;                // from a decoder whose PS is complete
    std::uint8_t psFinal = 0;
    std::int32_t psFinalWriter = -1;
    std::string partialPs;  // shown while no complete PS exists
    std::int32_t partialWriter = -1;
    std::string rt;
    std::int32_t rtAb = -1;
    std::uint8_t rtPresent = 0;
    std::uint8_t rtComplete = 0;
    std::int32_t rtWriter = -1;
    std::int32_t ecc = -1;
    std::int32_t generation = 0;  // counts every change

    // Everything but the generation back to the start.
    void clearTexts();
};

struct RdsStationRecord {
    std::int32_t afKHz[kRdsMaxAf] = {};
    std::uint8_t afConfirmed[kRdsMaxAf] = {};
    std::int32_t afCount = 0;
    std::int32_t pty = -1, tp = -1, ta = -1, ms = -1, di = -1;
    std::int32_t ctMinutes = -1, ctOffset = 0, ctMjd = -1;
    std::int32_t language = 0;
    std::int32_t pinDay = 0, pinHour = -1, pinMinute = 0;
    char ptyn[9] = {};
    char rtPlusTitle[kRdsRtChars + 1] = {};
    char rtPlusArtist[kRdsRtChars + 1] = {};
    std::int32_t rtPlusAb = -1, rtPlusToggle = -1;
    char longPs[33] = {};
    std::int32_t groupCounts[32] = {};
    std::int32_t groupTotal = 0;
    RdsEonEntry eon[kRdsMaxEon];
    std::int32_t eonCount = 0;
    RdsOdaEntry oda[kRdsMaxOda];
    std::int32_t odaCount = 0;
    std::int32_t confirmedAf[kRdsMaxAf] = {};
    std::int32_t confirmedAfCount = 0;
    std::int32_t afMax = 0;
    std::uint16_t stationPi = 0;
};

// One logged group.
struct RdsGroupLogEntry {
    std::uint32_t sequence = 0;  // 1 for the first group logged
    float time = 0.0f;           // seconds of input since reset
    std::uint16_t blocks[4] = {};
    std::uint8_t errors[4] = {};  // corrected bits, 0xFF invalid
    std::uint8_t cPrime = 0;
};

struct RdsConstellationPoint {
    float i = 0.0f;
    float q = 0.0f;
};

}  // namespace sdrdsp_fm
