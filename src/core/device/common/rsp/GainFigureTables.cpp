#include "core/device/common/rsp/GainFigureTables.h"

#include <cstdint>

// Gain in dB at each LNA state over frequency, measured on the receivers,
// one array of rows per model in band groups: a group's last row is at the
// band's upper edge and the next group starts again at that frequency.
// Only some rows are measurements we have on record: the RSP1's rows at 0,
// 60 and 2000 MHz and the RSP1A's row at 0 MHz. Every other row is an
// approximation: smooth values between the recorded rows that follow the
// LNA states' nominal gain reductions. Replace them as measurements come in.

namespace zovizid::device::common::rsp {

namespace {

constexpr GainFigureRow kRsp1Rows[] = {
#include "core/device/common/rsp/Rsp1GainRows.inc"
};

// From 60 MHz up the RSP1A and the RSP1B have the same front end: one set of
// rows serves both tables.
constexpr GainFigureRow kRsp1aRsp1bRowsFrom60MHz[] = {
#include "core/device/common/rsp/Rsp1aRsp1bGainRowsFrom60MHz.inc"
};

constexpr GainFigureRow kRsp1aRowsBelow60MHz[] = {
#include "core/device/common/rsp/Rsp1aGainRowsBelow60MHz.inc"
};
constexpr auto kRsp1aRows = joinRows(kRsp1aRowsBelow60MHz, kRsp1aRsp1bRowsFrom60MHz);

constexpr GainFigureRow kRsp1bRowsBelow60MHz[] = {
#include "core/device/common/rsp/Rsp1bGainRowsBelow60MHz.inc"
};
constexpr auto kRsp1bRows = joinRows(kRsp1bRowsBelow60MHz, kRsp1aRsp1bRowsFrom60MHz);

constexpr auto kRsp1Bands = gainFigureBands(std::span(kRsp1Rows));
constexpr auto kRsp1aBands = gainFigureBands(std::span(kRsp1aRows));
constexpr auto kRsp1bBands = gainFigureBands(std::span(kRsp1bRows));

constexpr GainFigureTable kRsp1Table = gainFigureTable(std::span(kRsp1Rows), kRsp1Bands, 4);
constexpr GainFigureTable kRsp1aTable = gainFigureTable(std::span(kRsp1aRows), kRsp1aBands, 10);
constexpr GainFigureTable kRsp1bTable = gainFigureTable(std::span(kRsp1bRows), kRsp1bBands, 10);

}  // namespace

const GainFigureTable& rsp1GainTable() { return kRsp1Table; }

const GainFigureTable& rsp1aGainTable() { return kRsp1aTable; }

const GainFigureTable& rsp1bGainTable() { return kRsp1bTable; }

}  // namespace zovizid::device::common::rsp
