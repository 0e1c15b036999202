// The RSPduo's tuner arithmetic: LNA tables, gain words, range checks, IF
// modes and the band codes of its dual GPIO. Pure functions; in master and
// slave mode both tuners run at one fixed low IF, which some of them encode.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/BandRecord.h"
#include "core/device/common/rsp/RfSynth.h"

namespace zovizid::device::rspduo {

// Tuner modes and tuner masks.
enum DuoMode : uint32_t {
    kModeSingle = 1,
    kModeDual = 2,
    kModeMaster = 4,
    kModeSlave = 8,
};

constexpr uint32_t kTunerA = 1;
constexpr uint32_t kTunerB = 2;
constexpr uint32_t kTunerBoth = 3;
constexpr double kRate8192Hz = 8192000.0;

inline bool masterOrSlave(uint32_t mode) { return mode == kModeMaster || mode == kModeSlave; }

// The gain a state and reduction make, with the parts the GPIO bits need.
struct LnaGainEntry {
    uint32_t controlWord = 0;        // the tuner gain word's field
    uint32_t band03AttenuationDb = 0;
    uint32_t bandAttenuationOn = 0;  // 0/1
    uint32_t stepOn = 0;             // the 19 dB step, 0/1
    uint32_t lnaDb = 0;
    uint32_t totalDb = 0;
};

// The IF-mode answer: validity, IF code and the rate words the stream's
// low-IF stage uses.
struct IfModeAnswer {
    bool valid = false;
    uint8_t ifCode = 0;
    uint32_t value = 0;
    uint32_t second[2] = {0, 0};
};

int32_t lnaGroupForBand(int32_t band);
int32_t lnaGroupWithAmPort(int32_t band, uint32_t tuner, int32_t amPort);
bool onAmPort(int32_t band, uint32_t tuner, int32_t amPort);
LnaGainEntry lnaGainEntry(int32_t band, uint32_t tuner, int32_t amPort, int32_t gRdB, int32_t lnaState);
uint32_t lnaAttenuatorCode(uint32_t lnaDb);
bool lnaSecondStage(uint32_t lnaDb);
uint32_t amPortBits(uint32_t attenuationDb);
bool gainValid(int32_t gRdB, int32_t minGr, int32_t lnaState, int32_t band, uint32_t tunerSelector, int32_t amPort);
bool lnaStateValid(int32_t lnaState, int32_t band, uint32_t tuner, int32_t amPort);
// The dual GPIO band code of a front-end record: its front-end group (band,
// 0 to 5) and sub-band value (selG). Every row of the code table is met only
// with the front-end group: sub-bands 8 to 10 belong to group 3 (250-420 MHz).
uint32_t bandSelectCode(const common::rsp::BandRecord& band);
bool isRfInAmRange(double rfHz);
bool isRfInBand(int32_t band, double rfHz);

// The register 0x09 band word of a tuner: the family's word, and on tuner
// 1's AM port in front-end group 0 (below 60 MHz) without bit 0x800, which
// the AM port's path does not take.
int32_t ifBandwidthWordForTuner(const common::rsp::BandRecord& band, int32_t bwType, int32_t ifKHz, bool bwOnly,
                                bool amPort);
int32_t amPortBandWord(int32_t word, const common::rsp::BandRecord& band, bool amPort);

// IF and output rates by tuner mode.
int32_t ifKhzForMode(int32_t ifType, uint32_t mode, bool is8192, double fsHz);
double ifOutputRate(int32_t bwType, int32_t ifType, uint32_t mode, bool is8192, double fsHz);
IfModeAnswer ifModeValid(int32_t bwType, int32_t ifType, uint32_t mode, bool is8192, double fsHz);

// The synthesiser words for a tuner: corrected RF stored in rfOut.
int32_t rfSynthForTuner(const common::rsp::BandRecord& band, double& rfOut, uint32_t words[5], double rfHz,
                        double ppm, double offsetHz);

}  // namespace zovizid::device::rspduo
