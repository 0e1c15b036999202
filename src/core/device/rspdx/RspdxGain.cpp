/*
 * Maps an RF and an LNA state to register codes and dB figures by table lookup. The frequency
 * gives a band number, the band gives a front-end type and an LNA row, and the row and state give
 * an LnaEntry, from which the attenuator setting, gain word and total reduction are worked out.
 * HDR skips the band and has its own attenuation list and code mapping. The gain figures take a
 * separate path, interpolating between curve rows by frequency.
 */
#include "core/device/rspdx/RspdxGain.h"

#include <algorithm>
#include <array>

#include "core/device/rspdx/RspdxGainCurves.h"

namespace zovizid::device::rspdx {

namespace {

// A run of attenuations in steps of 3 dB, from firstDb to lastDb.
struct Run {
    uint8_t firstDb;
    uint8_t lastDb;
};

// One LNA row as data: the state from which the LNA is off, its loss, and the
// attenuation runs in state order; the last value repeats up to state 27.
struct LnaRowSpec {
    int32_t lnaOffFrom;
    uint8_t lossDb;
    std::array<Run, 3> runs;
    int32_t runCount;
};

// In the first row, states 0 to 5 step from 0 to 15 dB with the LNA on; state 6 turns it off and
// restarts at 0 dB, reaching 36 dB at state 18. That last state must agree with lnaTop in kBands.
constexpr LnaRowSpec kLnaRowSpecs[kLnaRows] = {
    {6, 24, {{{0, 15}, {0, 36}, {0, 0}}}, 2},                 // below 12 MHz
    {7, 24, {{{0, 18}, {0, 36}, {0, 0}}}, 2},                 // 12-50 MHz
    {12, 24, {{{0, 33}, {15, 51}, {0, 0}}}, 2},               // 50-60 MHz
    {6, 24, {{{0, 15}, {0, 60}, {0, 0}}}, 2},                 // 60-250 MHz
    {7, 24, {{{0, 18}, {0, 60}, {0, 0}}}, 2},                 // 250-300 MHz
    {8, 24, {{{0, 21}, {0, 21}, {27, 60}}}, 3},               // 300-420 MHz
    {1, 7, {{{0, 0}, {0, 18}, {24, 60}}}, 3},                 // 420-1000 MHz
    {1, 5, {{{0, 0}, {0, 15}, {27, 60}}}, 3},                 // 1000-2000 MHz
};

using LnaTable = std::array<std::array<LnaEntry, kLnaStates>, kLnaRows>;

constexpr LnaTable buildLnaTable() {
    LnaTable t{};
    for (int32_t r = 0; r < kLnaRows; ++r) {
        const LnaRowSpec& spec = kLnaRowSpecs[r];
        int32_t s = 0;
        uint8_t last = 0;
        for (int32_t k = 0; k < spec.runCount; ++k) {
            for (int32_t db = spec.runs[k].firstDb; db <= spec.runs[k].lastDb && s < kLnaStates; db += 3) {
                last = static_cast<uint8_t>(db);
                t[r][s] = {last, static_cast<uint8_t>(s >= spec.lnaOffFrom ? spec.lossDb : 0), 0};
                ++s;
            }
        }
        // Padding states take the loss without a test, which holds because each row's runs end
        // beyond its lnaOffFrom.
        for (; s < kLnaStates; ++s) t[r][s] = {last, spec.lossDb, 0};
    }
    return t;
}

constexpr LnaTable kLnaTable = buildLnaTable();

// State 9 (25 dB) is the one value off the 3 dB grid; hdrAttenuatorFor has a case of its own for
// it.
constexpr uint8_t kHdrAttenuationDb[kHdrLnaStates] = {0,  3,  6,  9,  12, 15, 18, 21, 24, 25, 27,
                                                      30, 33, 36, 39, 42, 45, 48, 51, 54, 57, 60};

// Attenuation (dB, multiples of 3 from 0 to 36) to the attenuator's code.
constexpr uint8_t kAttenuatorCodes[13] = {15, 14, 13, 12, 11, 7, 6, 5, 4, 3, 2, 1, 0};

// Band number: the upper edge (MHz, exclusive), type, LNA row, highest LNA state.
struct BandRow {
    double upperMHz;
    int32_t type;
    int32_t lnaRow;
    int32_t lnaTop;
};

// The last edge lies just above 2000 so that the exclusive comparison still puts exactly 2000 MHz
// in band 13.
constexpr BandRow kBands[] = {
    {0.5, 0, 0, 18},  {2.0, 0, 0, 18},   {12.0, 0, 0, 18},  {30.0, 0, 1, 19},  {50.0, 0, 1, 19},
    {60.0, 0, 2, 24}, {120.0, 1, 3, 26}, {250.0, 2, 3, 26}, {300.0, 3, 4, 27}, {380.0, 3, 5, 27},
    {420.0, 3, 5, 27}, {1000.0, 4, 6, 20}, {2000.000001, 5, 7, 18},
};

const BandRow* bandRow(int32_t bandNumber) {
    if (bandNumber < 1 || bandNumber > 13) return nullptr;
    return &kBands[bandNumber - 1];
}

}  // namespace

int32_t bandNumberFor(double rfMHz) {
    // Written as a negation so that NaN is rejected along with negative frequencies.
    if (!(rfMHz >= 0.0)) return 0;
    for (int32_t b = 0; b < 13; ++b) {
        if (rfMHz < kBands[b].upperMHz) return b + 1;
    }
    return 0;
}

int32_t frontEndTypeOf(int32_t bandNumber) {
    const BandRow* row = bandRow(bandNumber);
    return row ? row->type : 0;
}

int32_t lnaRowOf(int32_t bandNumber) {
    const BandRow* row = bandRow(bandNumber);
    return row ? row->lnaRow : 0;
}

int32_t lnaOffLossOf(int32_t bandNumber) {
    const int32_t type = frontEndTypeOf(bandNumber);
    return type == 4 ? 7 : (type == 5 ? 5 : 24);
}

LnaEntry lnaGainReduction(int32_t row, int32_t state) {
    return kLnaTable[std::clamp(row, 0, kLnaRows - 1)][std::clamp(state, 0, kLnaStates - 1)];
}

LnaEntry hdrLnaGainReduction(int32_t state) {
    return {kHdrAttenuationDb[std::clamp(state, 0, kHdrLnaStates - 1)], 0, 0};
}

int32_t lnaStateLimit(int32_t bandNumber, bool hdr) {
    if (hdr) return kHdrLnaStates - 1;
    const BandRow* row = bandRow(bandNumber);
    return row ? row->lnaTop : 18;
}

bool lnaStateValid(int32_t bandNumber, bool hdr, int32_t state) {
    return state >= 0 && state <= lnaStateLimit(bandNumber, hdr);
}

// Seen as bits, each cleared bit of the code adds loss: 3, 6, 12 and 15 dB from bit 0 up. For 18
// dB the code is 6 (0110), with bits 0 and 3 cleared. The 0 returned for an unsupported value is
// also the code for 36 dB, so a caller can't tell them apart.
uint8_t attenuatorCode(int32_t db) {
    if (db < 0 || db > 36 || db % 3 != 0) return 0;
    return kAttenuatorCodes[db / 3];
}

AttenuatorSetting attenuatorFor(int32_t bandNumber, int32_t db) {
    const int32_t type = frontEndTypeOf(bandNumber);
    // Above the split the attenuator's range bit adds the step the code leaves out.
    int32_t split = 22, step = 24;
    if (type == 0) {
        // Type 0 bands other than 6 stay within 36 dB, so the code alone covers them and the range
        // bit stays 1.
        if (bandNumber != 6) return {attenuatorCode(db), 1};
        split = 13;
        step = 15;
    }
    // With the default split, 21 dB is coded directly with range bit 0, while 27 dB becomes 3 dB
    // (code 14) with range bit 1. Band 6 switches earlier: 15 dB becomes 0 dB plus the range bit.
    const int32_t d = db < split ? db : db - step;
    if (d < 0 || d > 36 || d % 3 != 0) return {0, 0};
    return {attenuatorCode(d), static_cast<uint8_t>(db < split ? 0 : 1)};
}

// The range bit has the opposite sense to attenuatorFor: here 0 goes with the higher range. 27 dB
// gives the code for 3 dB with bit 0, and 25 dB the code for 0 dB with bit 0. The top state's 60
// dB reaches the final return, whose code 0 equals that for 60 - 24 = 36 dB.
AttenuatorSetting hdrAttenuatorFor(int32_t db) {
    if (db >= 0 && db <= 24 && db % 3 == 0) return {attenuatorCode(db), 1};
    if (db == 25) return {15, 0};
    if (db >= 27 && db <= 57 && db % 3 == 0) return {attenuatorCode(db - 24), 0};
    return {0, 0};
}

// The LNA-off bits are ORed above gRdB, which has to stay below 64 to keep clear of 0xC0. With
// gRdB 40 (0x28), types 0 and 3 give 0xE8 and the other types 0x228.
int32_t gainWord(int32_t bandNumber, int32_t gRdB, const LnaEntry& entry) {
    int32_t word = gRdB;
    if (entry.mixer) word += 0x100;
    if (entry.lnaOffLossDb != 0) {
        const int32_t type = frontEndTypeOf(bandNumber);
        word |= (type == 0 || type == 3) ? 0xC0 : 0x200;
    }
    return word;
}

// Band 12 in state 1 with gRdB 40 has no attenuation but the LNA off, so the total is 40 + 7 = 47
// dB.
int32_t totalGainReduction(int32_t bandNumber, int32_t gRdB, const LnaEntry& entry) {
    int32_t total = gRdB + entry.attenuationDb + (entry.mixer ? 19 : 0);
    if (entry.lnaOffLossDb != 0) {
        const int32_t type = frontEndTypeOf(bandNumber);
        total += (type == 0 || type == 3) ? 24 : lnaOffLossOf(bandNumber);
    }
    return total;
}

namespace {

// A low IF lowers the offset by 3 dB at each bandwidth; unlisted bandwidths share the default.
double bandwidthOffsetDb(int32_t bwType, int32_t ifType) {
    const bool lowIf = ifType == 450 || ifType == 1620 || ifType == 2048;
    switch (bwType) {
        case 5000: return lowIf ? -14.0 : -11.0;
        case 6000: return lowIf ? -15.5 : -12.5;
        case 7000: return lowIf ? -16.5 : -13.5;
        case 8000: return lowIf ? -18.0 : -15.0;
        default: return lowIf ? -6.5 : -3.5;
    }
}

// RF group thresholds (MHz) of the curves' first 13 groups.
constexpr double kGroupEdgesMHz[12] = {0.5, 2, 12, 30, 50, 60, 120, 250, 300, 380, 420, 1000};

int32_t groupOf(double rfMHz) {
    int32_t g = 0;
    while (g < 12 && !(rfMHz < kGroupEdgesMHz[g])) ++g;
    return g;
}

struct Interpolated {
    const float* g;
    const float* h;
    double k;
};

float valueAt(const Interpolated& p, int32_t column) {
    return static_cast<float>(p.g[column] + (p.h[column] - p.g[column]) * p.k);
}

// Rows outside the table read as zeros, so pair can be given a neighbour that doesn't exist.
const float* rowOrZeros(const GainCurves& c, int32_t row) {
    static const float kZeros[kCurveColumns] = {};
    return row >= 0 && row < c.rowCount ? c.rows[row].data() : kZeros;
}

// k is not limited to 0..1: a frequency beyond the two rows is extrapolated. Rows with equal
// breakpoints give k = 0, which selects the first row and avoids a division by zero.
Interpolated pair(const GainCurves& c, int32_t g, int32_t h, double mhz) {
    const float* rg = rowOrZeros(c, g);
    const float* rh = rowOrZeros(c, h);
    const double span = rh[0] - rg[0];
    return {rg, rh, span != 0.0 ? (mhz - rg[0]) / span : 0.0};
}

}  // namespace

GainFigures gainFigures(bool isR2, int32_t bwType, int32_t ifType, bool lowIfActive, int32_t minGr, int32_t gRdB,
                        double rfMHz, int32_t lnaState, bool dabNotchOn, bool antennaC) {
    const GainCurves& c = gainCurves(isR2);
    double m = bandwidthOffsetDb(bwType, ifType);
    if (lowIfActive) m -= 3.0;
    const int32_t group = groupOf(rfMHz);
    int32_t first = 0;
    // Groups lie one after another in rows, so the counts before this one add up to its first row.
    for (int32_t k = 0; k < group; ++k) first += c.counts[k];
    const int32_t count = c.counts[group];
    int32_t g = first, h = first + 1;
    // A group of one row has no partner inside it and is paired with the row before.
    if (count == 1) {
        g = first - 1;
        h = first;
    } else {
        while (g < first + count - 2 && rowOrZeros(c, g + 1)[0] <= rfMHz) ++g;
        h = g + 1;
    }
    const Interpolated p = pair(c, g, h, rfMHz);
    const int32_t s = std::clamp(lnaState, 0, kLnaStates - 1);
    GainFigures f;
    // Column 0 holds the breakpoint, so state s is read from column s + 1. The maximum takes state
    // 0 at minGr, the minimum state 27 at 59 dB.
    f.current = static_cast<float>(valueAt(p, s + 1) + m - gRdB);
    f.maximum = static_cast<float>(valueAt(p, 1) + m - minGr);
    f.minimum = static_cast<float>(valueAt(p, 28) + m - 59);
    double adjust = 0.0;
    if (dabNotchOn) adjust -= dabNotchLossDb(rfMHz);
    if (antennaC && rfMHz > 30.0) adjust += 0.275 - 0.0131 * rfMHz;
    f.current = static_cast<float>(f.current + adjust);
    f.maximum = static_cast<float>(f.maximum + adjust);
    f.minimum = static_cast<float>(f.minimum + adjust);
    return f;
}

GainFigures hdrGainFigures(bool isR2, int32_t hdrFrequencyHz, bool planActive, int32_t lnaState) {
    const GainCurves& c = gainCurves(isR2);
    int32_t first = 0;
    // Skips the 13 normal groups; HDR rows also start at 0 MHz, so searching from row 0 would find
    // the wrong curves. For the RSPdx they begin at row 66.
    for (int32_t k = 0; k < 13; ++k) first += c.counts[k];
    const double mhz = hdrFrequencyHz / 1e6;
    int32_t h = first + 1;
    while (h < c.rowCount - 1 && !(rowOrZeros(c, h)[0] > mhz)) ++h;
    const Interpolated p = pair(c, h - 1, h, mhz);
    // No gRdB is subtracted, as HDR gain depends on the LNA state alone.
    const double offset = planActive ? -6.5 : -3.5;
    const int32_t s = std::clamp(lnaState, 0, kLnaStates - 1);
    GainFigures f;
    f.current = static_cast<float>(valueAt(p, s + 1) + offset);
    f.maximum = static_cast<float>(valueAt(p, 1) + offset);
    f.minimum = static_cast<float>(valueAt(p, 28) + offset);
    return f;
}

double dabNotchLossDb(double rfMHz) {
    return common::rsp::interpolateTable(dabNotchTable(), static_cast<float>(rfMHz));
}

}  // namespace zovizid::device::rspdx
