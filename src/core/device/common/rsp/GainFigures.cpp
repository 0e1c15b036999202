/*
 * Finds the band group a frequency falls in, interpolates an LNA state's gain between its rows,
 * then adds a bandwidth correction and subtracts gain reductions to form three figures.
 * bandGainFigures runs this chain on the RSP1B table and takes the DAB-notch loss off last. The
 * data is constant, so no call order is needed, but callers of the lower-level lookups must pass a
 * column the table uses.
 */
#include "core/device/common/rsp/GainFigures.h"

#include "core/device/common/rsp/GainFigureTables.h"

namespace zovizid::device::common::rsp {

namespace {

// Entry i is the loss at 5 * i MHz, so the 33 dB peak at entry 34 is 170 MHz. interpolateTable's
// slope above 330 MHz starts from the last entry, 1.7: change the two together.
constexpr double kDabNotchLossDb[67] = {
    0,    0.025, 0.05, 0.075,  0.1,   0.125,  0.15, 0.175, 0.2,  0.225, 0.25, 0.275, 0.3,  0.325,
    0.35, 0.375, 0.4,  0.475,  0.55,  0.625,  0.7,  0.875, 1.05, 1.225, 1.4,  1.92,  2.44, 2.96,
    3.48, 4,     6.8,  13.35,  19.9,  26.45,  33,   32.4,  31.8, 31.4,  31,   30.5,  30,   30.1,
    30.2, 31.5,  32.8, 27.275, 21.75, 16.225, 10.7, 9.94,  9.18, 8.42,  7.66, 6.9,   6.14, 5.38,
    4.62, 3.86,  3.1,  2.925,  2.75,  2.575,  2.4,  2.225, 2.05, 1.875, 1.7,
};

bool isLowIfType(int32_t ifType) {
    return ifType == 450 || ifType == 1620 || ifType == 2048;
}

}  // namespace

int32_t gainBandOf(const GainFigureTable& table, float mhz) {
    int32_t band = 0;
    for (size_t k = 0; k < table.edgesMHz.size(); ++k) {
        // The edges rise, so the last match wins; a frequency exactly on an edge belongs to the
        // upper band.
        if (mhz >= table.edgesMHz[k]) band = static_cast<int32_t>(k) + 1;
    }
    return band;
}

double tableGainDb(const GainFigureTable& table, float mhz, int32_t column) {
    const size_t band = static_cast<size_t>(gainBandOf(table, mhz));
    size_t first = 0;
    for (size_t k = 0; k < band; ++k) first += static_cast<size_t>(table.groupSizes[k]);
    const size_t last = first + static_cast<size_t>(table.groupSizes[band]) - 1;
    // Stopping at last - 1 keeps r + 1 inside the group, so the two rows that share an edge
    // frequency are never paired and h never divides by zero.
    size_t r = first;
    while (r + 1 < last && !(table.rows[r + 1].mhz > mhz)) ++r;
    const GainFigureRow& a = table.rows[r];
    const GainFigureRow& b = table.rows[r + 1];
    const double h = (static_cast<double>(mhz) - a.mhz) / (static_cast<double>(b.mhz) - a.mhz);
    return a.db[column] + (static_cast<double>(b.db[column]) - a.db[column]) * h;
}

// A low-IF type costs 3 dB at every width and an active low IF 3 more: 8000 with 2048, active,
// gives -18 - 3 = -21.
double bandwidthCorrectionDb(int32_t bwType, int32_t ifType, bool lowIfActive) {
    const bool lowIf = isLowIfType(ifType);
    double u;
    switch (bwType) {
        case 5000:
            u = lowIf ? -14.0 : -11.0;
            break;
        case 6000:
            u = lowIf ? -15.5 : -12.5;
            break;
        case 7000:
            u = lowIf ? -16.5 : -13.5;
            break;
        case 8000:
            u = lowIf ? -18.0 : -15.0;
            break;
        default:
            u = lowIf ? -6.5 : -3.5;
            break;
    }
    return lowIfActive ? u - 3.0 : u;
}

GainFigures tableGainFigures(const GainFigureTable& table, float mhz, int32_t lnaState, double u,
                             int32_t gRdB, int32_t minGr) {
    GainFigures f;
    f.current = static_cast<float>(tableGainDb(table, mhz, lnaState) + u - gRdB);
    f.maximum = static_cast<float>(tableGainDb(table, mhz, 0) + u - minGr);
    f.minimum = static_cast<float>(tableGainDb(table, mhz, table.lnaStates - 1) + u - 59);
    return f;
}

const double* dabNotchLossTable() {
    return kDabNotchLossDb;
}

// 172 MHz gives i = 34 and 33 + (32.4 - 33) * 2 / 5 = 32.76 dB. Negative and NaN frequencies give
// 0.
double interpolateTable(const double* t, float mhz) {
    const double x = mhz;
    if (x > 600.0) return 0.4 - (x - 600.0) * 0.4 / 1400.0;
    if (x > 330.0) return 1.7 - (x - 330.0) * 1.3 / 270.0;
    if (!(x >= 0.0)) return 0.0;
    const int i = static_cast<int>(x / 5.0);
    // Exactly 330 MHz lands on the last entry, which has no t[i + 1] to interpolate towards.
    if (i == 66) return t[66];
    if (i < 0 || i > 66) return 0.0;
    return t[i] + (t[i + 1] - t[i]) * (x - 5.0 * i) / 5.0;
}

GainFigures bandGainFigures(int32_t bwType, int32_t ifType, bool lowIfActive, int32_t minGr, int32_t gRdB,
                            int32_t lnaState, float mhz, bool dabNotch) {
    const GainFigureTable& table = rsp1bGainTable();
    // tableGainDb indexes the row with this unchecked; with 10 states, 12 becomes 9.
    if (lnaState < 0) lnaState = 0;
    if (lnaState >= table.lnaStates) lnaState = table.lnaStates - 1;
    GainFigures f = tableGainFigures(table, mhz, lnaState, bandwidthCorrectionDb(bwType, ifType, lowIfActive),
                                     gRdB, minGr);
    if (dabNotch) {
        const float loss = static_cast<float>(interpolateTable(kDabNotchLossDb, mhz));
        f.current -= loss;
        f.maximum -= loss;
        f.minimum -= loss;
    }
    return f;
}

}  // namespace zovizid::device::common::rsp
