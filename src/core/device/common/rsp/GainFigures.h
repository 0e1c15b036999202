// The gain figures reported to the API (current, maximum and minimum gain in
// dB), looked up over frequency in a model's measured table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zovizid::device::common::rsp {

// One measured row: the frequency and the gain at each LNA state. Models
// with fewer states leave the remaining columns at 0.
struct GainFigureRow {
    float mhz;
    float db[10];
};

// A model's table: rows in band groups; each group runs from its band's
// lower edge to its upper edge, and the next group repeats the edge. The
// rows are the one array a model writes: the groups and edges are read off
// them (gainFigureBands) when the table is compiled.
struct GainFigureTable {
    std::span<const GainFigureRow> rows;
    std::span<const int32_t> groupSizes;  // rows per band group, lowest band first
    std::span<const float> edgesMHz;      // the inner band edges: one fewer than the groups
    int32_t lnaStates;                    // columns of db in use
};

// The band groups of a table's rows: a group ends where the next row
// repeats its frequency, which is the edge between the two bands.
template <size_t Rows>
struct GainFigureBands {
    std::array<int32_t, Rows> groupSizes{};
    std::array<float, Rows> edgesMHz{};
    size_t groups = 0;
};

// Refused by the compiler when a group has fewer than two rows (nothing to
// interpolate between) or its frequencies do not rise.
template <size_t Rows>
consteval GainFigureBands<Rows> gainFigureBands(std::span<const GainFigureRow, Rows> rows) {
    GainFigureBands<Rows> bands;
    int32_t size = 0;
    for (size_t k = 0; k < Rows; ++k) {
        if (k > 0 && rows[k].mhz == rows[k - 1].mhz) {
            if (size < 2) throw "a band group needs two rows";
            bands.groupSizes[bands.groups] = size;
            bands.edgesMHz[bands.groups] = rows[k].mhz;
            ++bands.groups;
            size = 0;
        } else if (k > 0 && !(rows[k].mhz > rows[k - 1].mhz)) {
            throw "the rows of a band group must rise in frequency";
        }
        ++size;
    }
    if (size < 2) throw "a band group needs two rows";
    bands.groupSizes[bands.groups++] = size;
    return bands;
}

// A table over a model's rows and the bands read off them; refused by the
// compiler when the LNA states do not fit the rows.
template <size_t Rows>
consteval GainFigureTable gainFigureTable(std::span<const GainFigureRow, Rows> rows,
                                          const GainFigureBands<Rows>& bands, int32_t lnaStates) {
    if (lnaStates < 1 || lnaStates > 10) throw "LNA states outside the row's columns";
    return {rows, std::span<const int32_t>(bands.groupSizes.data(), bands.groups),
            std::span<const float>(bands.edgesMHz.data(), bands.groups - 1), lnaStates};
}

// The rows of two arrays in one, for models that share a stretch of their
// table: low's rows, then high's.
template <size_t Low, size_t High>
consteval std::array<GainFigureRow, Low + High> joinRows(const GainFigureRow (&low)[Low],
                                                         const GainFigureRow (&high)[High]) {
    std::array<GainFigureRow, Low + High> rows{};
    for (size_t k = 0; k < Low; ++k) rows[k] = low[k];
    for (size_t k = 0; k < High; ++k) rows[Low + k] = high[k];
    return rows;
}

struct GainFigures {
    float current = 0.0f;
    float maximum = 0.0f;
    float minimum = 0.0f;
};

// The gain band holding mhz (0 below the first edge).
int32_t gainBandOf(const GainFigureTable& table, float mhz);

// Column value(column) at mhz, interpolated (or extrapolated from the band's
// last pair) between the rows of mhz's band. Column 0 is LNA state 0.
double tableGainDb(const GainFigureTable& table, float mhz, int32_t column);

// The bandwidth correction (dB) of the figures.
double bandwidthCorrectionDb(int32_t bwType, int32_t ifType, bool lowIfActive);

// current = value(lnaState) + u - gRdB, maximum = value(0) + u - minGr,
// minimum = value(last state) + u - 59.
GainFigures tableGainFigures(const GainFigureTable& table, float mhz, int32_t lnaState, double u,
                             int32_t gRdB, int32_t minGr);

// The 67-point DAB-notch loss (dB, 0 to 330 MHz in 5 MHz steps).
const double* dabNotchLossTable();

// Linear interpolation over a 67-point 5 MHz table, with the notch's fixed
// slopes above 330 and 600 MHz.
double interpolateTable(const double* table, float mhz);

// The RSP1B's figures.
GainFigures bandGainFigures(int32_t bwType, int32_t ifType, bool lowIfActive, int32_t minGr, int32_t gRdB,
                            int32_t lnaState, float mhz, bool dabNotch);

}  // namespace zovizid::device::common::rsp
