/*
 * Turns a hardware version, a band record and an LNA state into tuner and GPIO bits and into dB
 * sums. The version picks a table, the band a group in it and the state a triple. The gain code
 * and the reduction sums read that same triple, so they agree on which stages are off. The gain
 * figures take another path, by frequency through the shared tables. Lookups limit a bad state
 * silently, so a caller that wants it refused has to ask the validity checks first.
 */
#include "core/device/rsp1a/Rsp1aGain.h"

#include "core/device/common/rsp/GainFigureTables.h"

namespace zovizid::device::rsp1a {

namespace {

using common::rsp::BandRecord;

constexpr int32_t kMixerStepDb = 19;
// Indexed by the clamped band, 0 to 5, not by the LNA group: bands 3 and 4 differ here, 24 against
// 7 dB.
constexpr int32_t kLnaStepDb[6] = {24, 24, 24, 24, 7, 5};

// The RSP1's three groups are the same; kept apart as the hardware lists them.
constexpr LnaTriple kRsp1Lna[3][4] = {
    {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}},
    {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}},
    {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}},
};
constexpr int32_t kRsp1GroupOfBand[6] = {0, 0, 0, 0, 1, 2};

// Rows are groups, columns LNA states. The column count must match numLnaStates, which bounds the
// index. Short rows are padded by repeating their last triple, and lnaStateValid has to refuse
// exactly those repeats.
constexpr LnaTriple kRsp1aLna[4][10] = {
    {{0, 0, 0},
     {6, 0, 0},
     {12, 0, 0},
     {18, 0, 0},
     {18, 0, 1},
     {18, 1, 0},
     {18, 1, 1},
     {18, 1, 1},
     {18, 1, 1},
     {18, 1, 1}},
    {{0, 0, 0},
     {6, 0, 0},
     {12, 0, 0},
     {18, 0, 0},
     {20, 0, 0},
     {26, 0, 0},
     {32, 0, 0},
     {38, 0, 0},
     {38, 0, 1},
     {38, 1, 0}},
    {{0, 0, 0},
     {0, 1, 0},
     {6, 1, 0},
     {12, 1, 0},
     {20, 0, 0},
     {20, 1, 0},
     {26, 1, 0},
     {32, 1, 0},
     {38, 1, 0},
     {38, 1, 1}},
    {{0, 0, 0},
     {6, 0, 0},
     {12, 0, 0},
     {20, 0, 0},
     {26, 0, 0},
     {32, 0, 0},
     {38, 0, 0},
     {38, 1, 0},
     {38, 1, 1},
     {38, 1, 1}},
};
constexpr int32_t kRsp1aGroupOfBand[6] = {0, 1, 1, 1, 2, 3};

int32_t clampBand(int32_t band) {
    return band < 0 ? 0 : (band > 5 ? 5 : band);
}

}  // namespace

// Any version other than 1 takes the ten-state RSP1A path, here and in the table choices below.
int32_t numLnaStates(uint8_t hwVersion) {
    return hwVersion == kHwRsp1 ? 4 : 10;
}

int32_t limitLnaState(uint8_t hwVersion, int32_t lnaState) {
    const int32_t top = numLnaStates(hwVersion) - 1;
    if (lnaState < 0) return 0;
    return lnaState > top ? top : lnaState;
}

int32_t lnaGroup(uint8_t hwVersion, const BandRecord& band) {
    const int32_t b = clampBand(band.band);
    return hwVersion == kHwRsp1 ? kRsp1GroupOfBand[b] : kRsp1aGroupOfBand[b];
}

// Both indexes are limited first, so the lookup stays inside the table: on an RSP1A, state 12 in
// band 7 reads group 3, state 9.
LnaTriple lnaTriple(uint8_t hwVersion, const BandRecord& band, int32_t lnaState) {
    const int32_t state = limitLnaState(hwVersion, lnaState);
    const int32_t group = lnaGroup(hwVersion, band);
    return hwVersion == kHwRsp1 ? kRsp1Lna[group][state] : kRsp1aLna[group][state];
}

int32_t lnaStepDb(int32_t band) {
    return kLnaStepDb[clampBand(band)];
}

// RSP1A, band 0, state 6 is {18, 1, 1}: 18 + 24 + 19 = 61 dB.
int32_t lnaGainReduction(uint8_t hwVersion, const BandRecord& band, int32_t lnaState) {
    const LnaTriple t = lnaTriple(hwVersion, band, lnaState);
    return t.lnaDb + (t.lnaOff ? lnaStepDb(band.band) : 0) + (t.mixerOff ? kMixerStepDb : 0);
}

bool lnaStateValid(uint8_t hwVersion, const BandRecord& band, int32_t lnaState) {
    if (lnaState < 0 || lnaState >= numLnaStates(hwVersion)) return false;
    if (hwVersion == kHwRsp1) return true;
    // The top states repeat the one below them where the front end has no
    // further attenuation to give.
    if (band.band == 0 && lnaState >= 7) return false;
    if (band.band == 5 && lnaState == 9) return false;
    return true;
}

// The upper limit of 59 also keeps gRdB below bit 6, where gainCode starts placing its flags.
bool gainParamsValid(uint8_t hwVersion, const BandRecord& band, int32_t gRdB, int32_t minGr,
                     int32_t lnaState) {
    return gRdB >= minGr && gRdB < 60 && lnaStateValid(hwVersion, band, lnaState);
}

int32_t gainCode(uint8_t hwVersion, const BandRecord& band, int32_t gRdB, int32_t lnaState) {
    const LnaTriple t = lnaTriple(hwVersion, band, lnaState);
    int32_t code = gRdB;
    if (t.mixerOff) code |= 0x100;
    // The LNA-off flag depends on the band: bits 6 and 7 in bands 0 and 3, bit 9 elsewhere. With
    // gRdB 40 and state 5, RSP1A band 0 gives 0x28 | 0xC0 = 0xE8.
    if (t.lnaOff) code |= (band.band == 0 || band.band == 3) ? 0xC0 : 0x200;
    return code;
}

int32_t totalGainReduction(uint8_t hwVersion, const BandRecord& band, int32_t gRdB, int32_t lnaState) {
    return gRdB + lnaGainReduction(hwVersion, band, lnaState);
}

// Values 20 dB apart share a pattern, and attenuatorFlag tells them apart: 6 and 26 both give
// 0xC0, but only 26 sets the flag. A new dB value in the RSP1A table needs a case here, or it
// falls to 0x00.
uint8_t attenuatorBits(int32_t lnaDb) {
    switch (lnaDb) {
        case 0:
        case 20:
            return 0xE0;
        case 6:
        case 26:
            return 0xC0;
        case 12:
        case 32:
            return 0xA0;
        case 18:
        case 38:
            return 0x60;
        default:
            return 0x00;
    }
}

bool attenuatorFlag(int32_t lnaDb) {
    return lnaDb == 20 || lnaDb == 26 || lnaDb == 32 || lnaDb == 38;
}

// Every result fits in bits 0 to 4, clear of the attenuator's bits in the same register. The band
// is not clamped here; bands 2 and 5 and any out-of-range value give 20.
uint8_t bandGpioBits(const BandRecord& band) {
    switch (band.band) {
        case 0:
            return band.selB == 2 ? 2 : band.selB == 3 ? 1 : band.selB == 4 ? 3 : 0;
        case 1:
        case 4:
            return 4;
        case 3:
            return band.selB == 8 ? 8 : band.selB == 9 ? 24 : 16;
        default:
            return 20;
    }
}

uint32_t bridgeGpioWord(uint8_t hwVersion, const BandRecord& band) {
    if (hwVersion == kHwRsp1) return 0xF280u | static_cast<uint32_t>(band.selA) << 8;
    return 0xEE80u;
}

int32_t gainBandIndex(uint8_t hwVersion, float mhz) {
    return common::rsp::gainBandOf(
        hwVersion == kHwRsp1 ? common::rsp::rsp1GainTable() : common::rsp::rsp1aGainTable(), mhz);
}

double dabNotchLoss(float mhz) {
    return common::rsp::interpolateTable(common::rsp::dabNotchLossTable(), mhz);
}

common::rsp::GainFigures gainFiguresFor(uint8_t hwVersion, int32_t bwType, int32_t ifType, bool lowIfActive,
                                        int32_t minGr, int32_t gRdB, float mhz, int32_t lnaState,
                                        bool dabNotch) {
    const auto& table = hwVersion == kHwRsp1 ? common::rsp::rsp1GainTable() : common::rsp::rsp1aGainTable();
    const double u = common::rsp::bandwidthCorrectionDb(bwType, ifType, lowIfActive);
    common::rsp::GainFigures f =
        common::rsp::tableGainFigures(table, mhz, limitLnaState(hwVersion, lnaState), u, gRdB, minGr);
    // The loss comes off all three figures alike, so the span between minimum and maximum stays
    // the same.
    if (hwVersion != kHwRsp1 && dabNotch) {
        const float loss = static_cast<float>(dabNotchLoss(mhz));
        f.current -= loss;
        f.maximum -= loss;
        f.minimum -= loss;
    }
    return f;
}

}  // namespace zovizid::device::rsp1a
