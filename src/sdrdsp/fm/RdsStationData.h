// What one RDS decoder has learned about the station it receives: the values
// its groups carry, each with the confirmation state that guards it. -1 marks
// a value not yet received; texts are zero bytes until received.
#pragma once

#include "sdrdsp/fm/RdsConfirm.h"

#include <cstdint>
#include <string>

namespace sdrdsp_fm {

inline constexpr int kRdsMaxAf = 25;
inline constexpr int kRdsMaxEon = 8;
inline constexpr int kRdsMaxMapped = 8;
inline constexpr int kRdsMaxOda = 8;
inline constexpr int kRdsRtChars = 64;
inline constexpr int kRdsRtSegments = 16;
inline constexpr int kRdsBlockSoftBits = 26;

// Alternative-frequency codes 1..204 name 87.6 to 107.9 MHz.
inline bool rdsIsFmCode(int code) { return code >= 1 && code <= 204; }
inline std::int32_t rdsFmKHz(int code) { return 87500 + 100 * code; }

// One other network (group 14).
struct RdsEonEntry {
    std::uint16_t pi = 0;
    char ps[8] = {};
    std::int32_t afKHz = 0;
    std::int32_t ta = -1;
    std::int32_t tp = -1;
    std::int32_t mappedCount = 0;
    std::int32_t tunedKHz[kRdsMaxMapped] = {};
    std::int32_t mappedKHz[kRdsMaxMapped] = {};

    // Appends the pair unless it is listed already or the list is full.
    void addMapped(std::int32_t tunedKHz, std::int32_t mappedKHz);
};

struct RdsOdaEntry {
    std::uint16_t aid = 0;
    std::uint8_t groupCode = 0;  // 2 x group type + version
};

struct RdsStationData {
    // Header flags: the last group's values, the accepted ones, their guards.
    std::int32_t rawPty = -1, rawTp = -1, rawTa = -1, rawMs = -1;
    std::int32_t pty = -1, tp = -1, ta = -1, ms = -1;
    RdsGuard ptyGuard, tpGuard, taGuard, msGuard;

    // Decoder identification: bit 3 is segment 0 (d3), bit 0 segment 3 (d0).
    std::uint32_t diRaw = 0, diRawSeen = 0;
    RdsConfirm diConfirm[4];
    std::uint32_t di = 0, diSeen = 0;
    std::uint8_t headerSeen = 0;

    // Programme service name.
    char psBuffer[8] = {};
    std::uint8_t psReceived = 0;  // segments received unchanged since the last change
    std::uint8_t psComplete = 0;  // a whole name was shown once
    std::uint8_t psSeen = 0;      // segments ever received
    std::uint8_t psNext = 255;    // next segment of a sequential run
    std::uint8_t psRunNew = 0;    // every segment of the run changed
    char psPublished[9] = {};
    std::string psText;
    RdsConfirm psConfirm[4];  // per segment: the previous reception

    // Alternative frequencies of group 0A.
    std::int32_t afKHz[kRdsMaxAf] = {};
    std::int32_t afHits[kRdsMaxAf] = {};
    std::int32_t afCount = 0;

    std::uint8_t ecc = 0;
    RdsConfirm eccConfirm;
    std::int32_t language = 0;
    RdsConfirm languageConfirm;
    std::int32_t pinDay = 0, pinHour = -1, pinMinute = 0;
    RdsConfirm pinConfirm;

    // Clock time: minutes of the day, local offset in half hours, MJD.
    std::int32_t ctMinutes = -1, ctOffset = 0, ctMjd = -1;
    std::int64_t ctCandidate = 0;  // (MJD x 1440 + minutes) << 8 | offset byte
    std::uint8_t ctCandidateValid = 0;
    std::int32_t ctLastOffset = 0;
    std::uint8_t ctLastOffsetValid = 0;

    char ptyn[8] = {};
    std::uint32_t ptynMask = 0;
    RdsConfirm ptynConfirm[2];
    char longPs[32] = {};
    std::uint32_t longPsMask = 0;
    RdsConfirm longPsConfirm[8];

    RdsEonEntry eon[kRdsMaxEon];
    std::int32_t eonCount = 0;
    RdsConfirm eonPiConfirm;

    RdsOdaEntry oda[kRdsMaxOda];
    std::int32_t odaCount = 0;
    RdsConfirm odaConfirm;
    std::int32_t rtPlusGroup = -1;  // group type code carrying RadioText Plus

    std::uint32_t typeSeen = 0;  // bit t: a group of type code t with a clean block B
    std::int32_t groupCounts[32] = {};
    std::int32_t groupTotal = 0;

    // RadioText (groups 2A and 2B).
    char rtBuffer[kRdsRtChars + 1] = {};  // 0: not received
    std::uint64_t rtReceived = 0;         // bit k: character k received
    std::int32_t rtLength = -1;           // first carriage return seen; -1 unknown
    std::uint8_t rtComplete = 0;          // the reported text was complete
    // The text in force before the last accepted A/B change, shown while
    // the station re-sends the same words.
    char prevRt[kRdsRtChars + 1] = {};
    std::int32_t prevRtLength = -1;
    std::uint8_t prevRtComplete = 0;
    std::string rtText;
    std::int32_t abFlag = 0;
    std::uint8_t abKnown = 0;
    std::int32_t abCand = -1;
    RdsConfirm abConfirm;
    RdsConfirm segConfirm[kRdsRtSegments];  // per segment: the previous reception

    // Soft recovery: decayed sums of the soft values of blocks C and D.
    float softC[kRdsRtSegments][kRdsBlockSoftBits] = {};
    float softD[kRdsRtSegments][kRdsBlockSoftBits] = {};
    std::uint8_t softCount[kRdsRtSegments] = {};
    std::uint32_t softCandidate[kRdsRtSegments] = {};
    std::uint8_t softCandidateSeen[kRdsRtSegments] = {};

    // RadioText Plus: title (item 0) and artist (item 1).
    std::int32_t rtPlusToggle = -1, rtPlusRunning = -1;
    std::int32_t rtPlusStart[2] = {};
    std::int32_t rtPlusLength[2] = {};
    char rtPlusTitle[kRdsRtChars + 1] = {};
    char rtPlusArtist[kRdsRtChars + 1] = {};
    std::uint64_t rtPlusMask = 0;  // characters received since the item toggle changed
    std::uint8_t rtPlusKeepMask = 0;
    RdsConfirm rtPlusConfirm;
};

}  // namespace sdrdsp_fm
