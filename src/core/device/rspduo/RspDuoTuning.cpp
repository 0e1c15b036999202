/*
 * Turns a front-end band, tuner, AM-port setting and LNA state into gain-word bits and a total
 * gain reduction, and answers the range, IF and GPIO-code questions that go with them. A band
 * picks an LNA group, the group and state pick a table row, and that row supplies the decibels and
 * control bits. The validity checks encode the table's shape separately, so an edit to the rows
 * has to be matched there. The IF functions split on the tuner mode: master and slave get fixed
 * answers, the other modes the family's arithmetic.
 */
#include "core/device/rspduo/RspDuoTuning.h"

#include "core/device/common/rsp/IfPlan.h"

namespace zovizid::device::rspduo {

namespace {

struct LnaRow {
    uint8_t db, att, step;
};

// [group][state]: LNA dB, attenuation dB, 19 dB step. Group 4 is tuner 1's AM port.
constexpr LnaRow kLnaTable[5][10] = {
    {{0, 0, 0}, {6, 0, 0}, {12, 0, 0}, {18, 0, 0}, {18, 0, 19}, {18, 24, 0}, {18, 24, 19}, {18, 24, 19},
     {18, 24, 19}, {18, 24, 19}},
    {{0, 0, 0}, {6, 0, 0}, {12, 0, 0}, {18, 0, 0}, {20, 0, 0}, {26, 0, 0}, {32, 0, 0}, {38, 0, 0}, {38, 0, 19},
     {38, 24, 0}},
    {{0, 0, 0}, {0, 7, 0}, {6, 7, 0}, {12, 7, 0}, {20, 0, 0}, {20, 7, 0}, {26, 7, 0}, {32, 7, 0}, {38, 7, 0},
     {38, 7, 19}},
    {{0, 0, 0}, {6, 0, 0}, {12, 0, 0}, {20, 0, 0}, {26, 0, 0}, {32, 0, 0}, {38, 0, 0}, {38, 5, 0}, {38, 5, 19},
     {38, 5, 19}},
    {{0, 0, 0}, {0, 6, 0}, {0, 12, 0}, {0, 18, 0}, {0, 18, 19}, {0, 18, 19}, {0, 18, 19}, {0, 18, 19},
     {0, 18, 19}, {0, 18, 19}},
};

// Indexed by band, not by LNA group. Only bands 1, 2, 4 and 5 are read from it, and these values
// must agree with the att column of the groups those bands use.
constexpr uint32_t kBandAttenuationDb[6] = {24, 24, 24, 24, 7, 5};

struct BandEdges {
    double lowMHz, highMHz;
};
// Neighbouring bands share an edge, and isRfInBand includes both ends, so exactly 60 MHz is in
// band 0 and in band 1.
constexpr BandEdges kBands[6] = {{0, 60}, {60, 120}, {120, 250}, {250, 420}, {420, 1000}, {1000, 2000.000001}};

}  // namespace

int32_t amPortBandWord(int32_t word, const common::rsp::BandRecord& band, bool amPort) {
    return amPort && band.band == 0 ? (word & ~0x800) : word;
}

int32_t ifBandwidthWordForTuner(const common::rsp::BandRecord& band, int32_t bwType, int32_t ifKHz, bool bwOnly,
                                bool amPort) {
    return amPortBandWord(common::rsp::ifBandwidthWord(band, bwType, ifKHz, bwOnly), band, amPort);
}

int32_t lnaGroupForBand(int32_t band) {
    static constexpr int32_t kGroups[6] = {0, 1, 1, 1, 2, 3};
    return band >= 0 && band <= 5 ? kGroups[band] : 0;
}

// Group 4 replaces group 0 only for tuner 1 alone; the both-tuners mask, 3, does not equal kTunerA
// and keeps group 0.
int32_t lnaGroupWithAmPort(int32_t band, uint32_t tuner, int32_t amPort) {
    if (band == 0 && tuner == kTunerA && amPort == 1) return 4;
    return lnaGroupForBand(band);
}

bool onAmPort(int32_t band, uint32_t tuner, int32_t amPort) {
    return (band == 0 || band == 3) && tuner == kTunerA && amPort == 1;
}

LnaGainEntry lnaGainEntry(int32_t band, uint32_t tuner, int32_t amPort, int32_t gRdB, int32_t lnaState) {
    LnaGainEntry e;
    const uint32_t g = static_cast<uint32_t>(gRdB);
    // A state outside the table must not index it: the entry then carries the bare gain reduction,
    // with no LNA, step or attenuator part.
    if (lnaState < 0 || lnaState > 9) {
        e.controlWord = g;
        e.totalDb = g;
        return e;
    }
    int32_t group;
    if (band > 5 || band < 0) {
        group = 0;
    } else if (band == 0) {
        group = tuner == kTunerA && amPort == 1 ? 4 : 0;
    } else {
        group = lnaGroupForBand(band);
    }
    const LnaRow r = kLnaTable[group][lnaState];
    const uint32_t step = r.step != 0 ? 19u : 0u;
    // The reduction sits in the low bits with the switches added above it. Band 4, state 9 and 40
    // dB use row {38, 7, 19}: 0x28 + 0x100 + 0x200 = 0x328, and the total is 38 + 40 + 19 + 7 =
    // 104 dB.
    e.controlWord = g + (r.step != 0 ? 0x100u : 0u);
    e.stepOn = r.step != 0 ? 1u : 0u;
    e.lnaDb = r.db;
    if (band == 1 || band == 2 || band == 4 || band == 5) {
        e.bandAttenuationOn = r.att != 0 ? 1u : 0u;
        if (e.bandAttenuationOn) e.controlWord += 0x200;
        e.totalDb = r.db + g + step + (e.bandAttenuationOn ? kBandAttenuationDb[band] : 0u);
    } else if ((band == 0 || band == 3) && tuner == kTunerA && amPort == 1) {
        e.band03AttenuationDb = r.att;
        // In band 0 at state 4 and 40 dB the row is {0, 18, 19}: the word is 0x28 + 0x100 + 0xC0 =
        // 0x1E8 and the total 40 + 19 + 18 = 77 dB.
        e.controlWord += amPortBits(r.att);
        e.totalDb = r.db + g + step + r.att;
    } else if (r.att != 0) {
        // Off the AM port the attenuator is a single 24 dB switch, the only non-zero att in groups
        // 0 and 1, so both bits go on together.
        e.controlWord += 0xC0;
        e.band03AttenuationDb = 24;
        e.totalDb = r.db + g + step + 24;
    } else {
        e.totalDb = r.db + g + step;
    }
    return e;
}

// The codes repeat, 0 and 20 dB both giving 7, because the upper four values are the lower four
// plus 20 dB. lnaSecondStage tells the two halves apart, so both answers are needed.
uint32_t lnaAttenuatorCode(uint32_t lnaDb) {
    switch (lnaDb) {
        case 0: return 7;
        case 6: return 6;
        case 12: return 5;
        case 18: return 3;
        case 20: return 7;
        case 26: return 6;
        case 32: return 5;
        case 38: return 3;
        default: return 0;
    }
}

bool lnaSecondStage(uint32_t lnaDb) { return lnaDb == 20 || lnaDb == 26 || lnaDb == 32 || lnaDb == 38; }

uint32_t amPortBits(uint32_t attenuationDb) {
    switch (attenuationDb) {
        case 6: return 0x40;
        case 12: return 0x80;
        case 18: return 0xC0;
        default: return 0;
    }
}

bool gainValid(int32_t gRdB, int32_t minGr, int32_t lnaState, int32_t band, uint32_t tunerSelector,
               int32_t amPort) {
    if (gRdB < minGr || gRdB > 59 || lnaState < 0 || lnaState > 9) return false;
    // The state limits stop where the table begins to repeat: group 3 at state 8, group 0 at state
    // 6 and group 4 at state 4.
    if (band != 0) return !(band == 5 && lnaState == 9);
    if (amPort == 1 && tunerSelector == kTunerBoth) return false;
    if (amPort == 1 && tunerSelector == kTunerA) return lnaState <= 4;
    return lnaState <= 6;
}

bool lnaStateValid(int32_t lnaState, int32_t band, uint32_t tuner, int32_t amPort) {
    if (lnaState < 0 || lnaState > 9) return false;
    if (band >= 5) return lnaState != 9;
    if (band >= 1) return true;
    // Unlike gainValid, this does not refuse the both-tuners mask with the AM port selected; it
    // falls through to the limit of 6.
    if (tuner == kTunerA && amPort == 1) return lnaState <= 4;
    return lnaState <= 6;
}

uint32_t bandSelectCode(const common::rsp::BandRecord& band) {
    switch (band.band) {
        case 0:
            switch (band.selG) {
                case 2: return 2;
                case 3: return 1;
                case 4: return 3;
                default: return 0;
            }
        case 1: return 4;
        case 2: return 20;
        case 3:
            switch (band.selG) {
                case 8: return 8;
                case 9: return 24;
                default: return 16;
            }
        case 4: return 4;
        default: return 20;
    }
}

bool isRfInAmRange(double rfHz) { return rfHz >= 0.0 && rfHz <= 60000000.0; }

bool isRfInBand(int32_t band, double rfHz) {
    if (band < 0 || band > 5) return false;
    return rfHz >= kBands[band].lowMHz * 1e6 && rfHz <= kBands[band].highMHz * 1e6;
}

int32_t ifKhzForMode(int32_t ifType, uint32_t mode, bool is8192, double fsHz) {
    if (!masterOrSlave(mode)) return ifType;
    // The comparison is exact: only 6 MHz without the 8.192 MHz flag gives 1620 kHz, and the
    // requested ifType is ignored.
    return fsHz != 6000000.0 || is8192 ? 2048 : 1620;
}

double ifOutputRate(int32_t bwType, int32_t ifType, uint32_t mode, bool is8192, double fsHz) {
    if (masterOrSlave(mode)) {
        if (is8192) return 2048000.0;
        return fsHz == 6000000.0 ? 1580000.0 : 2000000.0;
    }
    return common::rsp::ifFrequencyHz(bwType, ifType, fsHz);
}

IfModeAnswer ifModeValid(int32_t bwType, int32_t ifType, uint32_t mode, bool is8192, double fsHz) {
    IfModeAnswer a;
    if (masterOrSlave(mode)) {
        a.valid = true;
        if (is8192) {
            a.ifCode = 3;
            a.value = 2;
            a.second[0] = 1;
        } else if (fsHz == 6000000.0) {
            a.ifCode = 2;
            a.value = 0;
            a.second[0] = 3;
        } else {
            a.ifCode = 3;
            a.value = 2;
            a.second[0] = 1;
            // Of the master and slave cases, only this one looks at the bandwidth; the other two
            // leave the second word 0.
            a.second[1] = bwType == 1536 || bwType == 5000 ? 1u : 0u;
        }
        return a;
    }
    const common::rsp::LowIfFactors f = common::rsp::lowIfRateFactors(bwType, ifType, fsHz);
    a.valid = f.active;
    a.ifCode = f.kind;
    a.value = f.shift;
    a.second[0] = f.divisor;
    a.second[1] = f.eightMHz;
    return a;
}

int32_t rfSynthForTuner(const common::rsp::BandRecord& band, double& rfOut, uint32_t words[5], double rfHz,
                        double ppm, double offsetHz) {
    const double corrected = common::rsp::correctedRf(band, rfHz, ppm, offsetHz);
    // The caller gets the corrected RF before the band's multiplier, while the synthesiser words
    // are made from the multiplied frequency. It is stored even when the word calculation returns
    // an error.
    rfOut = corrected;
    return common::rsp::rfSynthWordRaw(words, corrected * band.multiplier);
}

}  // namespace zovizid::device::rspduo
