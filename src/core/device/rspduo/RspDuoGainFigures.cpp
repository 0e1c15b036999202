/*
 * Works out the current, highest and lowest gain of a tuner setting from tables built at compile
 * time. A few anchor rows are interpolated into evenly spaced rows for each gain band, and the
 * bands lie end to end in one flat array, so a band is found by adding up the row counts before
 * it. At run time gainFigures picks table and band, interpolates between two neighbouring rows and
 * takes off the bandwidth, IF and notch losses. Band spans, row counts and table sizes have to
 * agree.
 */
#include "core/device/rspduo/RspDuoGainFigures.h"

#include <array>

namespace zovizid::device::rspduo {

namespace {

// Each band's rows run evenly over its edges; the values between the quoted
// measurements are interpolated over frequency from them (approx.).
struct Anchor {
    float mhz;
    float db[10];
};

constexpr Anchor kTuner2Anchors[] = {
    {0.0f, {92.16f, 86.13f, 79.84f, 73.51f, 55.24f, 50.08f, 31.9f, 31.9f, 31.9f, 31.9f}},
    {60.0f, {124.91f, 118.61f, 111.7f, 105.82f, 100.1f, 93.68f, 86.93f, 81.06f, 62.57f, 58.32f}},
    {2000.0f, {99.34f, 92.7f, 85.97f, 83.7f, 77.34f, 70.72f, 64.43f, 63.07f, 43.94f, 43.94f}},
};

constexpr Anchor kTuner1Anchors[] = {
    {0.0f, {90.9f, 84.45f, 78.61f, 72.62f, 53.64f, 50.39f, 31.75f, 31.75f, 31.75f, 31.75f}},
    {420.0f, {123.03f, 115.4f, 108.74f, 101.71f, 100.26f, 92.76f, 86.97f, 80.29f, 74.24f, 55.2f}},
    {2000.0f, {98.1f, 91.5f, 84.8f, 82.5f, 76.1f, 69.5f, 63.2f, 61.9f, 42.8f, 42.8f}},  // approx.
};

constexpr Anchor kAmPortAnchors[] = {
    {0.0f, {112.72f, 107.53f, 101.77f, 94.84f, 76.02f, 76.02f, 76.02f, 76.02f, 76.02f, 76.02f}},
    {30.0f, {101.08f, 96.38f, 90.44f, 84.28f, 65.42f, 65.42f, 65.42f, 65.42f, 65.42f, 65.42f}},
};

struct BandSpan {
    float lowMHz, highMHz;
    int32_t rows;
};

// The row counts must match kBandRows: the first 11 add up to 55 and all 13 to 64, the sizes given
// to buildTable. A count of 1 would make buildTable divide by zero.
constexpr BandSpan kBandSpans[13] = {
    {0, 2, 7},      {2, 12, 5},      {12, 30, 3},      {30, 60, 3},      {60, 120, 4},
    {120, 250, 4},  {250, 300, 4},   {300, 380, 4},    {380, 420, 4},    {420, 1000, 8},
    {1000, 2000, 9}, {0, 2, 3},      {2, 30, 6},
};

template <size_t N>
constexpr GainRow rowAt(const Anchor (&anchors)[N], float mhz) {
    GainRow r{mhz, {}};
    size_t hi = 1;
    while (hi + 1 < N && anchors[hi].mhz < mhz) ++hi;
    const Anchor& a = anchors[hi - 1];
    const Anchor& b = anchors[hi];
    // Clamped below, so an RF past the last anchor takes that anchor's values. For tuner 2 at 30
    // MHz the anchors are 0 and 60, t is 0.5 and db[0] becomes 92.16 + 0.5 * 32.75 = 108.535.
    float t = (mhz - a.mhz) / (b.mhz - a.mhz);
    if (t < 0.0f) t = 0.0f;
    if (t > 1.0f) t = 1.0f;
    for (int s = 0; s < 10; ++s) r.db[s] = a.db[s] + t * (b.db[s] - a.db[s]);
    return r;
}

template <size_t Rows, size_t N, size_t M>
constexpr std::array<GainRow, Rows> buildTable(const Anchor (&anchors)[N], const Anchor (&amPort)[M],
                                               int32_t bands) {
    std::array<GainRow, Rows> out{};
    size_t k = 0;
    for (int32_t b = 0; b < bands; ++b) {
        const BandSpan& s = kBandSpans[b];
        for (int32_t i = 0; i < s.rows; ++i) {
            // Both edges get a row, so 2 to 12 MHz in 5 rows gives 2, 4.5, 7, 9.5 and 12.
            const float mhz = s.lowMHz + (s.highMHz - s.lowMHz) * static_cast<float>(i) / (s.rows - 1);
            out[k++] = b >= 11 ? rowAt(amPort, mhz) : rowAt(anchors, mhz);
        }
    }
    return out;
}

constexpr auto kTuner2Rows = buildTable<55>(kTuner2Anchors, kAmPortAnchors, 11);
constexpr auto kTuner1Rows = buildTable<64>(kTuner1Anchors, kAmPortAnchors, 13);
constexpr int32_t kBandRows[13] = {7, 5, 3, 3, 4, 4, 4, 4, 4, 8, 9, 3, 6};

const DuoGainTable kTuner2Table{kTuner2Rows, std::span<const int32_t>(kBandRows, 11)};
const DuoGainTable kTuner1Table{kTuner1Rows, std::span<const int32_t>(kBandRows, 13)};

double bandwidthOffsetDb(int32_t bwType) {
    switch (bwType) {
        case 5000: return -11.0;
        case 6000: return -12.5;
        case 7000: return -13.5;
        case 8000: return -15.0;
        default: return -3.5;
    }
}

}  // namespace

const DuoGainTable& rspDuoGainFigures(uint32_t tuner) { return tuner == 2 ? kTuner2Table : kTuner1Table; }

int32_t bandIndexForMhz(float mhz) {
    static constexpr float kEdges[10] = {2, 12, 30, 60, 120, 250, 300, 380, 420, 1000};
    for (int32_t b = 0; b < 10; ++b)
        if (mhz < kEdges[b]) return b;
    return 10;
}

int32_t gainFigures(uint32_t tuner, bool onAmPortFlag, int32_t bwType, int32_t ifType, bool narrowIf,
                    int32_t minGr, float mhz, int32_t gRdB, int32_t lnaState, bool dabNotchCorrection,
                    common::rsp::GainFigures& out) {
    double o = bandwidthOffsetDb(bwType);
    if (ifType == 450 || ifType == 1620 || ifType == 2048) o -= 3.0;
    if (narrowIf) o -= 3.0;
    int32_t band;
    const DuoGainTable* table;
    if (onAmPortFlag) {
        // The negated comparison refuses a NaN frequency too; out is left untouched.
        if (tuner != 1 || !(mhz < 30.0f)) return 1;
        band = mhz < 2.0f ? 11 : 12;
        table = &kTuner1Table;
    } else {
        table = &rspDuoGainFigures(tuner);
        band = bandIndexForMhz(mhz);
    }
    size_t first = 0;
    for (int32_t b = 0; b < band; ++b) first += static_cast<size_t>(table->bandRows[b]);
    const size_t count = static_cast<size_t>(table->bandRows[band]);
    // The search starts at the band's second row, so upper - 1 stays inside the band. For tuner 2
    // at 5 MHz, band 1 starts at row 7, the first row above is 9 (7 MHz), row 8 is 4.5 MHz and t
    // is 0.2. Past the last row the final pair is extended in a straight line.
    size_t upper = first + count - 1;
    for (size_t k = first + 1; k < first + count; ++k) {
        if (table->rows[k].mhz > mhz) {
            upper = k;
            break;
        }
    }
    const GainRow& lo = table->rows[upper - 1];
    const GainRow& hi = table->rows[upper];
    const double t = (static_cast<double>(mhz) - lo.mhz) / (static_cast<double>(hi.mhz) - lo.mhz);
    auto g = [&](int32_t s) { return lo.db[s] + t * (hi.db[s] - lo.db[s]); };
    // A state outside 0 to 9 has no column, so its figure is the offset less gRdB alone.
    double current = lnaState >= 0 && lnaState <= 9 ? g(lnaState) + o - gRdB : o - gRdB;
    double highest = g(0) + o - minGr;
    double lowest = g(9) + o - 59;
    if (dabNotchCorrection) {
        const double c = common::rsp::interpolateTable(common::rsp::dabNotchLossTable(), mhz);
        current -= c;
        highest -= c;
        lowest -= c;
    }
    out.current = static_cast<float>(current);
    out.maximum = static_cast<float>(highest);
    out.minimum = static_cast<float>(lowest);
    return 0;
}

}  // namespace zovizid::device::rspduo
