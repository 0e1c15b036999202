// Everything a station decoder knows about its station, in the record the
// receiver engine's handle API hands out. The engine fills its own words
// (the leading words and three runs in the middle); the decoder fills the
// rest. Callers zero-fill the record first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sdrdsp_fm {

struct StationReport {
    std::int32_t leading[2];
    std::int32_t valid;
    std::int32_t engineWords1[8];
    std::int32_t pilotLocked;
    std::int32_t pilotPresent;
    std::int32_t stereo;
    float blend;
    float pilotKhz;
    float offsetHz;
    std::int32_t snrValid;
    float snrDb;
    std::int32_t multipathValid;
    float multipath;
    float sideCutoffHz;
    float audioCutoffHz;
    float impulseFraction;
    float ifCutoffHz;
    float ifPilotGainDb;
    std::int32_t cmaEngaged;
    float cmaDeviation;
    std::int32_t rdsSynced;
    std::int32_t blockErrorPercent;
    float rdsLevelDb;
    float rdsKhz;
    float rdsPhaseDeg;
    float rdsCoherence;
    std::int32_t pi;
    char callSign[32];
    char ps[32];
    char radioText[196];
    std::int32_t radioTextAb;
    std::int32_t pty;
    std::int32_t rawPty;
    char ptyName[32];
    char ptyn[32];
    std::int32_t tp, ta, ms, di;
    std::int32_t rawTp, rawTa, rawMs, rawDi;
    std::int32_t ecc;
    std::int32_t language;
    std::int32_t pinDay, pinHour, pinMinute;
    std::int32_t ctMinutes;
    std::int32_t ctOffset, ctMjd;
    std::int32_t year, month, day;
    char rtPlusTitle[196];
    char rtPlusArtist[196];
    char longPs[36];
    std::int32_t confirmedAfCount;
    std::int32_t afMax;
    std::int32_t confirmedAf[25];
    std::int32_t eonCount;
    std::int32_t eonPi[8];
    char eonPs[8][32];
    std::int32_t eonAfKhz[8];
    std::int32_t eonTa[8];
    std::int32_t odaCount;
    std::int32_t odaAid[8];
    std::int32_t odaGroup[8];
    std::int32_t groupTotal;
    std::int32_t groupCounts[32];
    std::int32_t engineWords2[2];
    float rdsPeakKhz;
    float rdsInjectionKhz;
    float rdsPhaseSigned;
    float rdsRotation;
    float groupsPerSecond;
    float evmPercent;
    std::int32_t evmPoints;
    std::int32_t groupLogTotal;
    char name[132];
    std::int32_t nameScrolling;
    std::int32_t nameComplete;
    char country[4];
    char area[32];
    std::int32_t rbdsNational;
    std::int32_t afCount;
    std::int32_t afList[25];
    std::int32_t afConfirmed[25];
    std::int32_t engineWords3[27];
    char partialPs[32];
    std::int32_t eonTp[8];
    std::int32_t eonMappedCount[8];
    std::int32_t eonTunedKhz[8][8];
    std::int32_t eonMappedKhz[8][8];
    std::int32_t parked;
    std::int32_t livePi, livePty, liveTp, liveTa;
    char livePs[32];
    std::int32_t radioTextComplete;
};

// The engine's record places these fields at fixed offsets.
static_assert(sizeof(StationReport) == 2840);
static_assert(offsetof(StationReport, pi) == 136);
static_assert(offsetof(StationReport, name) == 1684);
static_assert(offsetof(StationReport, radioTextComplete) == 2836);

}  // namespace sdrdsp_fm
