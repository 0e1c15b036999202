/*
 * Turns a front-end group, the AM port choice, a gain reduction and an LNA state into the tuner's
 * gain word, the port codes for attenuator and band filter, and the gain in dB to report. The
 * functions hold no state: each result depends on its arguments and the constant tables. The
 * front-end group picks an LNA group, the LNA group and state pick a table entry, and the entry
 * feeds both the word and the total reduction. The reported gain takes another path: frequency
 * picks a run of measured rows, which are interpolated and then corrected for bandwidth and gain
 * reduction.
 */
#include "core/device/rsp2/Rsp2Gain.h"

#include <span>

namespace zovizid::device::rsp2 {

namespace {

// Indexed by LNA group, then by LNA state. Where a group has fewer valid states than nine, its
// last valid entry is repeated to the end, so a state that is too high still reads a usable row:
// in the 420-1000 MHz group states 5 to 8 are all {15, 7, 19}. In the 1000-2000 MHz group the
// attenuator falls from 21 to 15 to 10 as the state rises, yet the reduction still grows, because
// gainSetting counts those steps as 10, 11 and 14 dB.
constexpr LnaEntry kLna[5][kLnaStates] = {
    // below 250 MHz
    {{0, 0, 0}, {10, 0, 0}, {15, 0, 0}, {21, 0, 0}, {0, 24, 0}, {10, 24, 0}, {15, 24, 0}, {21, 24, 0}, {21, 24, 19}},
    // 250-420 MHz
    {{0, 0, 0}, {10, 0, 0}, {15, 0, 0}, {21, 0, 0}, {0, 24, 0}, {10, 24, 0}, {15, 24, 0}, {21, 24, 0}, {21, 24, 19}},
    // 420-1000 MHz
    {{0, 0, 0}, {0, 7, 0}, {10, 0, 0}, {10, 7, 0}, {15, 7, 0}, {15, 7, 19}, {15, 7, 19}, {15, 7, 19}, {15, 7, 19}},
    // 1000-2000 MHz
    {{0, 0, 0}, {0, 5, 0}, {21, 0, 0}, {15, 0, 0}, {10, 5, 0}, {10, 5, 19}, {10, 5, 19}, {10, 5, 19}, {10, 5, 19}},
    // the AM port
    {{0, 0, 0}, {0, 6, 0}, {0, 12, 0}, {0, 18, 0}, {0, 18, 19}, {0, 18, 19}, {0, 18, 19}, {0, 18, 19}, {0, 18, 19}},
};

// The tuner LNA's worth (dB) by front-end group.
constexpr int32_t kLnaFigureDb[6] = {24, 24, 24, 24, 7, 5};

// One measured point. The gains are those before the bandwidth offset and the gain reduction, both
// of which gainFigures applies afterwards.
struct FigureRow {
    float mhz;
    float db[kLnaStates];
};

// Measured gain (dB) by frequency and LNA state in eleven gain bands, each a
// run of rows in rising frequency. The rows marked approx. are smooth
// approximations between the measured ones (linear in frequency), to be
// replaced as measurements come in.
constexpr FigureRow kFigures[] = {
    // gain band 0
    {0.0f, {121.11f, 110.24f, 106.09f, 102.34f, 97.18f, 86.67f, 82.65f, 78.88f, 60.0f}},
    {3.0f, {121.25f, 110.40f, 106.23f, 102.39f, 97.36f, 86.85f, 82.80f, 78.94f, 60.06f}},  // approx.
    {6.0f, {121.39f, 110.55f, 106.37f, 102.44f, 97.54f, 87.03f, 82.96f, 79.01f, 60.12f}},  // approx.
    {9.0f, {121.53f, 110.71f, 106.51f, 102.48f, 97.72f, 87.21f, 83.11f, 79.08f, 60.18f}},  // approx.
    {12.0f, {121.66f, 110.87f, 106.65f, 102.53f, 97.90f, 87.38f, 83.27f, 79.14f, 60.24f}},  // approx.
    // gain band 1
    {12.0f, {121.66f, 110.87f, 106.65f, 102.53f, 97.90f, 87.38f, 83.27f, 79.14f, 60.24f}},  // approx.
    {16.5f, {121.87f, 111.10f, 106.86f, 102.60f, 98.17f, 87.65f, 83.50f, 79.24f, 60.33f}},  // approx.
    {21.0f, {122.08f, 111.34f, 107.07f, 102.68f, 98.44f, 87.92f, 83.73f, 79.33f, 60.42f}},  // approx.
    {25.5f, {122.29f, 111.57f, 107.28f, 102.75f, 98.71f, 88.19f, 83.96f, 79.43f, 60.51f}},  // approx.
    {30.0f, {122.50f, 111.81f, 107.50f, 102.82f, 98.97f, 88.45f, 84.19f, 79.53f, 60.60f}},  // approx.
    // gain band 2
    {30.0f, {122.50f, 111.81f, 107.50f, 102.82f, 98.97f, 88.45f, 84.19f, 79.53f, 60.60f}},  // approx.
    {36.0f, {122.77f, 112.12f, 107.78f, 102.92f, 99.33f, 88.81f, 84.50f, 79.66f, 60.72f}},  // approx.
    {42.0f, {123.05f, 112.44f, 108.06f, 103.01f, 99.69f, 89.17f, 84.81f, 79.79f, 60.84f}},  // approx.
    {48.0f, {123.33f, 112.75f, 108.34f, 103.11f, 100.05f, 89.53f, 85.12f, 79.92f, 60.96f}},  // approx.
    {54.0f, {123.60f, 113.07f, 108.62f, 103.20f, 100.41f, 89.88f, 85.43f, 80.05f, 61.08f}},  // approx.
    {60.0f, {123.88f, 113.38f, 108.90f, 103.30f, 100.77f, 90.24f, 85.74f, 80.18f, 61.20f}},  // approx.
    // gain band 3
    {60.0f, {123.88f, 113.38f, 108.90f, 103.30f, 100.77f, 90.24f, 85.74f, 80.18f, 61.20f}},
    {72.0f, {123.87f, 113.47f, 109.05f, 103.39f, 100.81f, 90.01f, 85.66f, 80.28f, 61.93f}},  // approx.
    {84.0f, {123.87f, 113.57f, 109.20f, 103.48f, 100.86f, 89.77f, 85.57f, 80.38f, 62.67f}},  // approx.
    {96.0f, {123.86f, 113.66f, 109.36f, 103.57f, 100.90f, 89.54f, 85.49f, 80.49f, 63.40f}},  // approx.
    {108.0f, {123.85f, 113.75f, 109.51f, 103.66f, 100.94f, 89.31f, 85.41f, 80.59f, 64.14f}},  // approx.
    {120.0f, {123.85f, 113.85f, 109.66f, 103.75f, 100.99f, 89.07f, 85.32f, 80.69f, 64.87f}},  // approx.
    // gain band 4
    {120.0f, {123.85f, 113.85f, 109.66f, 103.75f, 100.99f, 89.07f, 85.32f, 80.69f, 64.87f}},  // approx.
    {146.0f, {123.83f, 114.05f, 109.99f, 103.95f, 101.08f, 88.57f, 85.14f, 80.91f, 66.47f}},  // approx.
    {172.0f, {123.82f, 114.25f, 110.32f, 104.14f, 101.17f, 88.06f, 84.96f, 81.13f, 68.06f}},  // approx.
    {198.0f, {123.81f, 114.46f, 110.65f, 104.34f, 101.27f, 87.56f, 84.78f, 81.35f, 69.65f}},  // approx.
    {224.0f, {123.79f, 114.66f, 110.98f, 104.53f, 101.36f, 87.05f, 84.60f, 81.57f, 71.24f}},  // approx.
    {250.0f, {123.78f, 114.86f, 111.31f, 104.73f, 101.46f, 86.55f, 84.42f, 81.80f, 72.83f}},  // approx.
    // gain band 5
    {250.0f, {123.78f, 114.86f, 111.31f, 104.73f, 101.46f, 86.55f, 84.42f, 81.80f, 72.83f}},  // approx.
    {275.0f, {123.77f, 115.06f, 111.63f, 104.92f, 101.55f, 86.06f, 84.25f, 82.01f, 74.36f}},  // approx.
    {300.0f, {123.75f, 115.25f, 111.95f, 105.11f, 101.64f, 85.57f, 84.07f, 82.22f, 75.89f}},  // approx.
    // gain band 6
    {300.0f, {123.75f, 115.25f, 111.95f, 105.11f, 101.64f, 85.57f, 84.07f, 82.22f, 75.89f}},  // approx.
    {340.0f, {123.73f, 115.57f, 112.45f, 105.41f, 101.78f, 84.80f, 83.80f, 82.56f, 78.34f}},  // approx.
    {380.0f, {123.71f, 115.88f, 112.96f, 105.71f, 101.93f, 84.02f, 83.52f, 82.90f, 80.79f}},  // approx.
    // gain band 7
    {380.0f, {123.71f, 115.88f, 112.96f, 105.71f, 101.93f, 84.02f, 83.52f, 82.90f, 80.79f}},  // approx.
    {400.0f, {123.70f, 116.03f, 113.22f, 105.86f, 102.0f, 83.63f, 83.38f, 83.07f, 82.02f}},  // approx.
    {420.0f, {123.69f, 116.19f, 113.47f, 106.01f, 102.07f, 83.24f, 83.24f, 83.24f, 83.24f}},  // approx.
    // gain band 8
    {420.0f, {123.69f, 116.19f, 113.47f, 106.01f, 102.07f, 83.24f, 83.24f, 83.24f, 83.24f}},
    {478.0f, {123.32f, 115.87f, 112.92f, 105.61f, 101.66f, 82.72f, 82.72f, 82.72f, 82.72f}},  // approx.
    {536.0f, {122.95f, 115.55f, 112.38f, 105.21f, 101.26f, 82.19f, 82.19f, 82.19f, 82.19f}},  // approx.
    {594.0f, {122.58f, 115.23f, 111.83f, 104.81f, 100.85f, 81.67f, 81.67f, 81.67f, 81.67f}},  // approx.
    {652.0f, {122.21f, 114.91f, 111.28f, 104.41f, 100.44f, 81.14f, 81.14f, 81.14f, 81.14f}},  // approx.
    {710.0f, {121.84f, 114.59f, 110.73f, 104.0f, 100.03f, 80.62f, 80.62f, 80.62f, 80.62f}},  // approx.
    {768.0f, {121.48f, 114.28f, 110.19f, 103.60f, 99.63f, 80.10f, 80.10f, 80.10f, 80.10f}},  // approx.
    {826.0f, {121.11f, 113.96f, 109.64f, 103.20f, 99.22f, 79.57f, 79.57f, 79.57f, 79.57f}},  // approx.
    {884.0f, {120.74f, 113.64f, 109.09f, 102.80f, 98.81f, 79.05f, 79.05f, 79.05f, 79.05f}},  // approx.
    {942.0f, {120.37f, 113.32f, 108.55f, 102.40f, 98.41f, 78.52f, 78.52f, 78.52f, 78.52f}},  // approx.
    {1000.0f, {120.0f, 113.0f, 108.0f, 102.0f, 98.0f, 78.0f, 78.0f, 78.0f, 78.0f}},  // approx.
    // gain band 9
    {1000.0f, {120.0f, 113.0f, 108.0f, 102.0f, 98.0f, 78.0f, 78.0f, 78.0f, 78.0f}},  // approx.
    {1100.0f, {118.33f, 111.86f, 105.83f, 100.40f, 96.50f, 76.57f, 76.57f, 76.57f, 76.57f}},  // approx.
    {1200.0f, {116.65f, 110.72f, 103.66f, 98.80f, 95.0f, 75.14f, 75.14f, 75.14f, 75.14f}},  // approx.
    {1300.0f, {114.97f, 109.58f, 101.49f, 97.20f, 93.50f, 73.71f, 73.71f, 73.71f, 73.71f}},  // approx.
    {1400.0f, {113.30f, 108.44f, 99.32f, 95.60f, 92.0f, 72.28f, 72.28f, 72.28f, 72.28f}},  // approx.
    {1500.0f, {111.62f, 107.30f, 97.16f, 94.0f, 90.50f, 70.86f, 70.86f, 70.86f, 70.86f}},  // approx.
    {1600.0f, {109.95f, 106.15f, 94.99f, 92.41f, 89.0f, 69.43f, 69.43f, 69.43f, 69.43f}},  // approx.
    {1700.0f, {108.28f, 105.01f, 92.82f, 90.81f, 87.50f, 68.0f, 68.0f, 68.0f, 68.0f}},  // approx.
    {1800.0f, {106.60f, 103.87f, 90.65f, 89.21f, 86.0f, 66.57f, 66.57f, 66.57f, 66.57f}},  // approx.
    {1900.0f, {104.92f, 102.73f, 88.48f, 87.61f, 84.50f, 65.14f, 65.14f, 65.14f, 65.14f}},  // approx.
    {2000.0f, {103.25f, 101.59f, 86.31f, 86.01f, 83.0f, 63.71f, 63.71f, 63.71f, 63.71f}},
    // gain band 10
    {0.0f, {108.85f, 102.85f, 96.65f, 91.55f, 72.85f, 72.85f, 72.85f, 72.85f, 72.85f}},
    {10.0f, {108.35f, 102.35f, 96.15f, 91.05f, 72.35f, 72.35f, 72.35f, 72.35f, 72.35f}},  // approx.
    {20.0f, {107.85f, 101.85f, 95.65f, 90.55f, 71.85f, 71.85f, 71.85f, 71.85f, 71.85f}},  // approx.
    {30.0f, {107.35f, 101.35f, 95.15f, 90.05f, 71.35f, 71.35f, 71.35f, 71.35f, 71.35f}},  // approx.
};

// A run of rows in kFigures, given by the index of its first row and its length. A run needs at
// least two rows of different frequency, since gainFigures draws a line between two neighbours.
struct FigureBand {
    int32_t first;
    int32_t count;
};

// The runs lie end to end, so each first is the previous first plus the previous count: 16 + 6 =
// 22. A row added to one band raises that band's count and the first of all later bands. The edge
// rows are stored twice, once in each neighbouring band, so that a band can be interpolated up to
// its edge without reading outside its own run.
constexpr FigureBand kFigureBands[] = {{0, 5},  {5, 5},  {10, 6}, {16, 6}, {22, 6}, {28, 3},
                                       {31, 3}, {34, 3}, {37, 11}, {48, 11}, {59, 4}};
// Catches a row added or dropped without a look at the runs above, whose counts must add up to the
// same 63.
static_assert(sizeof kFigures / sizeof kFigures[0] == 63, "63 rows of gain figures");

// The last run, whose frequencies start again from 0 MHz. It is chosen by port and not by
// frequency, so the edges below do not lead to it.
constexpr int32_t kAmPortBand = 10;
// The lower edges of gain bands 1 to 9 in rising order, which the early exit in figureBandFor
// relies on.
constexpr float kBandStartsMHz[] = {12, 30, 60, 120, 250, 300, 380, 420, 1000};

// Counts the edges at or below the frequency. An edge belongs to the band above it: 11.9 MHz gives
// band 0, 12 MHz gives band 1, and 1000 MHz or more gives band 9.
int32_t figureBandFor(float mhz, bool onAmPort) {
    if (onAmPort) return kAmPortBand;
    int32_t band = 0;
    for (float edge : kBandStartsMHz) {
        if (mhz < edge) break;
        ++band;
    }
    return band;
}

// The bandwidth offset (dB): zero IF or low IF, 3 dB less in a low-IF mode.
double bandwidthOffsetDb(int32_t bwType, int32_t ifType, bool lowIfMode) {
    struct Offset {
        int32_t bwType;
        double zeroIf, lowIf;
    };
    static constexpr Offset kOffsets[] = {{5000, -11, -14}, {6000, -12.5, -15.5}, {7000, -13.5, -16.5}, {8000, -15, -18}};
    // The offsets for a bandwidth that is not in the table; a match in the loop replaces both.
    double zero = -3.5, low = -6.5;
    for (const Offset& o : kOffsets) {
        if (o.bwType == bwType) zero = o.zeroIf, low = o.lowIf;
    }
    // The IF type alone chooses the column, and the low-IF mode then takes its 3 dB from either
    // one. A bandwidth of 6000 with IF type 0 gives -12.5 dB, or -15.5 in a low-IF mode; with IF
    // type 2048 outside that mode it also gives -15.5.
    const bool lowIfType = ifType == 450 || ifType == 1620 || ifType == 2048;
    const double o = lowIfType ? low : zero;
    return lowIfMode ? o - 3.0 : o;
}

// Keeps table lookups within bounds for any state: -1 reads as 0 and 12 as 8. It does not judge
// whether the state is valid in the band, which is up to lnaStateValid.
int32_t clampState(int32_t s) {
    return s < 0 ? 0 : (s >= kLnaStates ? kLnaStates - 1 : s);
}

}  // namespace

// The AM port matters in front-end group 0 alone; in the others the argument is ignored. An
// unknown group falls back to LNA group 0, so the result is a valid index into kLna.
int32_t lnaGroupFor(int32_t frontEndGroup, bool amPort) {
    switch (frontEndGroup) {
        case 0:
            return amPort ? 4 : 0;
        case 3:
            return 1;
        case 4:
            return 2;
        case 5:
            return 3;
        default:
            return 0;
    }
}

LnaEntry lnaEntry(int32_t frontEndGroup, bool amPort, int32_t lnaState) {
    return kLna[lnaGroupFor(frontEndGroup, amPort)][clampState(lnaState)];
}

// The limits match the point from which kLna repeats itself. State 5 is valid in groups 4 and 5
// but refused in group 0 on the AM port, and state 8 is valid in group 0 off that port.
bool lnaStateValid(int32_t lnaState, int32_t frontEndGroup, bool amPort) {
    if (lnaState < 0 || lnaState >= kLnaStates) return false;
    if (lnaState >= 5 && frontEndGroup == 0) return !amPort;
    if (lnaState >= 6 && (frontEndGroup == 4 || frontEndGroup == 5)) return false;
    return true;
}

// Builds the word and the total from the same table entry, so that what is programmed and what is
// counted stay in step. In group 4 with gRdB 40 and state 5 the entry is {15, 7, 19}: the word is
// 0x28 + 0x100 + 0x200 = 0x328 and the total is 15 + 40 + 19 + 7 = 81 dB. An out-of-range state is
// clamped, but gRdB goes into the word unchecked and must be limited by the caller.
GainSetting gainSetting(int32_t frontEndGroup, bool amPort, int32_t gRdB, int32_t lnaState) {
    GainSetting s;
    s.lnaGroup = lnaGroupFor(frontEndGroup, amPort);
    const LnaEntry e = kLna[s.lnaGroup][clampState(lnaState)];
    s.attenuatorDb = e.attenuatorDb;
    s.tunerLnaDb = e.tunerLnaDb;
    s.step19 = e.step19;
    // The reduction fills the low bits and the flags are added on top, so gRdB has to stay below
    // 0x40 or it would carry into them.
    s.word = gRdB + (e.step19 != 0 ? 0x100 : 0);
    // These two groups put the LNA reduction in the word's 0x40 and 0x80 bits; the others have a
    // single on/off flag, 0x200.
    const bool midBands = frontEndGroup == 0 || frontEndGroup == 3;
    if (midBands) {
        if (amPort) {
            s.gpioCarried = e.tunerLnaDb;
            // The port's 6 dB steps count up in units of 0x40. With gRdB 40 in group 0, state 1
            // gives 0x68 and state 3 gives 0xE8.
            s.word += e.tunerLnaDb == 6 ? 0x40 : e.tunerLnaDb == 12 ? 0x80 : e.tunerLnaDb == 18 ? 0xC0 : 0;
        } else if (e.tunerLnaDb != 0) {
            s.word += 0xC0;
            s.gpioCarried = 24;
        }
    } else if (e.tunerLnaDb != 0) {
        s.word += 0x200;
    }
    // The two attenuator values part here: attenuatorDb keeps the step's name, which
    // attenuatorCode understands, while the figure counts in the total.
    s.attenuatorFigureDb = s.attenuatorDb;
    if (s.lnaGroup == 3) {
        // The 1-2 GHz attenuator's steps are worth less than their names.
        s.attenuatorFigureDb = s.attenuatorDb == 15 ? 11 : s.attenuatorDb == 21 ? 10 : s.attenuatorDb == 10 ? 14 : s.attenuatorDb;
    }
    // In groups 0 and 3 the part was set above; elsewhere it comes from kLnaFigureDb, and the
    // range test guards that index. Group 0 off the AM port with gRdB 40 and state 8 totals 21 +
    // 40 + 19 + 24 = 104 dB.
    const int32_t lnaPart = midBands ? s.gpioCarried
                                     : (e.tunerLnaDb != 0 && frontEndGroup >= 0 && frontEndGroup <= 5
                                            ? kLnaFigureDb[frontEndGroup]
                                            : 0);
    s.totalReduction = s.attenuatorFigureDb + gRdB + (e.step19 != 0 ? 19 : 0) + lnaPart;
    return s;
}

// Takes the step's name from kLna, not the worth from attenuatorFigureDb. The codes lie within
// mask 0x3C, so the caller can OR them into the port byte without disturbing its other bits; a
// step outside the four gives 0.
uint8_t attenuatorCode(int32_t attenuatorDb) {
    switch (attenuatorDb) {
        case 0:
            return 0x38;
        case 10:
            return 0x34;
        case 15:
            return 0x24;
        case 21:
            return 0x14;
        default:
            return 0;
    }
}

// The codes lie within mask 0x38, again ready to be ORed into the port byte. Bands 1 and 4 share
// one code, and bands not listed set all three bits.
uint8_t bandFilterCode(const BandRecord& frontEnd) {
    // The sub-band: 1-2 below 12 MHz, 3 to 30, 4-5 above; 8, 9, 10 from 250 MHz.
    const int32_t sub = frontEnd.selG;
    switch (frontEnd.band) {
        case 0:
            return sub <= 2 ? 0x00 : (sub == 3 ? 0x20 : 0x10);
        case 1:
        case 4:
            return 0x18;
        case 3:
            return sub == 8 ? 0x30 : (sub == 9 ? 0x08 : 0x28);
        default:
            return 0x38;
    }
}

// These are the codes attenuatorCode gives for 0 dB (band 3) and 15 dB (the others).
uint8_t bandAttenuatorDefault(const BandRecord& frontEnd) {
    return frontEnd.band == 3 ? 0x38 : 0x24;
}

// The three figures use one frequency and one offset and differ in LNA state and reduction: the
// highest gain takes state 0 with the smallest reduction, the lowest takes the last state with a
// reduction of 59 dB. At 66 MHz the rows for 60 and 72 MHz are used with t = 0.5, so state 8
// starts from 61.20 + 0.5 * 0.73 = 61.565 dB before the offset and reduction.
common::rsp::GainFigures gainFigures(int32_t bwType, int32_t ifType, bool lowIfMode, int32_t minGr, int32_t gRdB,
                                     int32_t lnaState, float rfMHz, bool onAmPort) {
    const FigureBand& band = kFigureBands[figureBandFor(rfMHz, onAmPort)];
    const std::span<const FigureRow> rows(kFigures + band.first, static_cast<size_t>(band.count));
    // The first row after the band's first whose frequency is above the RF,
    // and the one before it; past the band's end, its last two (extrapolated).
    size_t upper = rows.size() - 1;
    // Starts at 1 so that the row before the chosen one exists.
    for (size_t k = 1; k < rows.size(); ++k) {
        if (rows[k].mhz > rfMHz) {
            upper = k;
            break;
        }
    }
    const FigureRow& lo = rows[upper - 1];
    const FigureRow& hi = rows[upper];
    // Runs from 0 to 1 inside the band and beyond 1 above it. On the AM port at 40 MHz the last
    // rows are 20 and 30 MHz and t is 2, so state 0 gives 107.85 - 2 * 0.5 = 106.85 dB. The
    // divisor isn't zero, because a frequency occurs once within a run.
    const float t = (rfMHz - lo.mhz) / (hi.mhz - lo.mhz);
    auto g = [&](int32_t s) { return lo.db[s] + t * (hi.db[s] - lo.db[s]); };
    const float o = static_cast<float>(bandwidthOffsetDb(bwType, ifType, lowIfMode));
    common::rsp::GainFigures f;
    f.current = g(clampState(lnaState)) + o - static_cast<float>(gRdB);
    f.maximum = g(0) + o - static_cast<float>(minGr);
    f.minimum = g(kLnaStates - 1) + o - 59.0f;
    return f;
}

}  // namespace zovizid::device::rsp2
