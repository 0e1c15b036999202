/*
 * Turns a band record and an LNA state into the tuner's gain word, the total reduction in dB and
 * the GPIO bits of the front end. A lookup picks the table row by the record's group and the
 * column by the state; the control word and the total both start from that same entry, so they
 * describe the same setting. The functions keep no state. Lookups clamp bad indices instead of
 * failing, so refusing a state is left to lnaStateValid.
 */
#include "core/device/rsp1b/Rsp1bGain.h"

namespace zovizid::device::rsp1b {

namespace {

// Groups 0 to 3 follow the bands below 50 MHz, 60-420, 420-1000 and
// 1000-2000 MHz; group 4 serves 50 to 60 MHz and repeats group 1.
constexpr LnaEntry kLna[5][kLnaStates] = {
    {{0, 0, 0}, {6, 0, 0}, {12, 0, 0}, {18, 0, 0}, {18, 0, 19}, {18, 24, 0}, {18, 24, 19}, {18, 24, 19},
     {18, 24, 19}, {18, 24, 19}},
    {{0, 0, 0}, {6, 0, 0}, {12, 0, 0}, {18, 0, 0}, {20, 0, 0}, {26, 0, 0}, {32, 0, 0}, {38, 0, 0},
     {38, 0, 19}, {38, 24, 0}},
    {{0, 0, 0}, {0, 7, 0}, {6, 7, 0}, {12, 7, 0}, {20, 0, 0}, {20, 7, 0}, {26, 7, 0}, {32, 7, 0},
     {38, 7, 0}, {38, 7, 19}},
    {{0, 0, 0}, {6, 0, 0}, {12, 0, 0}, {20, 0, 0}, {26, 0, 0}, {32, 0, 0}, {38, 0, 0}, {38, 5, 0},
     {38, 5, 19}, {38, 5, 19}},
    {{0, 0, 0}, {6, 0, 0}, {12, 0, 0}, {18, 0, 0}, {20, 0, 0}, {26, 0, 0}, {32, 0, 0}, {38, 0, 0},
     {38, 0, 19}, {38, 24, 0}},
};

// The tuner LNA's worth (dB) by band.
constexpr int32_t kBandStepDb[6] = {24, 24, 24, 24, 7, 5};

// By the attenuation modulo 20; anything outside gives 12.
constexpr uint8_t kAttenuatorCode[13] = {28, 12, 12, 12, 12, 12, 24, 12, 12, 12, 12, 12, 20};

// Band 0's code by sub-band.
constexpr uint8_t kBand0Code[6] = {1, 1, 0, 2, 1, 1};

int32_t clampState(int32_t s) {
    return s < 0 ? 0 : (s >= kLnaStates ? kLnaStates - 1 : s);
}

}  // namespace

// A group outside 0 to 4 falls back to 0, which keeps the table index in bounds.
int32_t lnaGroupOf(const BandRecord& frontEnd) {
    const int32_t g = frontEnd.selF;
    return g < 0 || g > 4 ? 0 : g;
}

int32_t subBandOf(const BandRecord& frontEnd) {
    return frontEnd.selG;
}

LnaEntry lnaEntry(const BandRecord& frontEnd, int32_t lnaState) {
    return kLna[lnaGroupOf(frontEnd)][clampState(lnaState)];
}

// The markers are ORed in above the gain reduction, which must stay below 0x40 to keep clear of
// 0xC0. In band 0 with group 0, state 6 and a reduction of 30 give 0x1E | 0x100 | 0xC0 = 0x1DE.
int32_t lnaControlWord(const BandRecord& frontEnd, int32_t gainReduction, int32_t lnaState) {
    const LnaEntry e = lnaEntry(frontEnd, lnaState);
    int32_t word = gainReduction;
    if (e.step19 != 0) word |= 0x100;
    if (e.bandStep != 0) word |= (frontEnd.band == 0 || frontEnd.band == 3) ? 0xC0 : 0x200;
    return word;
}

int32_t lnaGainReduction(const BandRecord& frontEnd, int32_t gainReduction, int32_t lnaState) {
    const LnaEntry e = lnaEntry(frontEnd, lnaState);
    // The band step's worth comes from the band, not from the marker's own value. The same band 0
    // example adds up to 30 + 18 + 19 + 24 = 91 dB.
    const int32_t band = frontEnd.band < 0 || frontEnd.band > 5 ? 0 : frontEnd.band;
    return gainReduction + e.attenuationDb + (e.step19 != 0 ? 19 : 0) + (e.bandStep != 0 ? kBandStepDb[band] : 0);
}

uint8_t lnaAttenuatorBits(int32_t attenuationDb) {
    // Whole 20 dB steps drop out here because lnaBit signals them: 12 and 32 dB both give 20, and
    // lnaBit tells them apart outside the low part of band 0. A remainder of 18 is past the table
    // and gives 12.
    const int32_t i = attenuationDb % 20;
    return i >= 0 && i <= 12 ? kAttenuatorCode[i] : 12;
}

uint8_t bandGpioBit(const BandRecord& frontEnd) {
    switch (frontEnd.band) {
        case 0:
            return subBandOf(frontEnd) <= 3 ? 0x80 : 0;
        case 3:
            return 0;
        default:
            return 0x80;
    }
}

// The codes use only bits 0, 1, 6 and 7, so they can be ORed beside the attenuator bits. An
// unlisted sub-band or band still gets a code.
uint8_t bandLnaCode(const BandRecord& frontEnd) {
    const int32_t sub = subBandOf(frontEnd);
    switch (frontEnd.band) {
        case 0:
            return sub >= 0 && sub <= 5 ? kBand0Code[sub] : 1;
        case 1:
        case 4:
            return 0x81;
        case 2:
        case 5:
            return 0x41;
        case 3:
            return sub == 8 ? 3 : (sub == 9 ? 0 : 2);
        default:
            return 1;
    }
}

bool lnaBit(const BandRecord& frontEnd, int32_t attenuationDb) {
    // In band 0 up to sub-band 4 the bit is set at every attenuation, 0 dB included.
    return attenuationDb >= 20 || (frontEnd.band == 0 && subBandOf(frontEnd) <= 4);
}

bool lnaStateValid(const BandRecord& frontEnd, int32_t lnaState) {
    // This bound comes first for all bands. Band 0 with sub-band 5 passes the next test, so its
    // states 7 to 9 stay allowed.
    if (lnaState < 0 || lnaState >= kLnaStates) return false;
    // The top states repeat the one below where the front end has no more to give.
    if (frontEnd.band == 0 && subBandOf(frontEnd) <= 4 && lnaState >= 7) return false;
    if (frontEnd.band == 5 && lnaState == 9) return false;
    return true;
}

}  // namespace zovizid::device::rsp1b
