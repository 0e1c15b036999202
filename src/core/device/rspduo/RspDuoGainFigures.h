// The RSPduo's gain figures: two measured tables (tuner 2, and tuner 1 with
// two more bands for its AM port) and the lookup that turns a tuner setting
// into the current, highest and lowest gain.
#pragma once

#include <cstdint>
#include <span>

#include "core/device/common/rsp/GainFigures.h"

namespace zovizid::device::rspduo {

struct GainRow {
    float mhz;
    float db[10];
};

// A tuner's table: its rows and the row count of each gain band.
struct DuoGainTable {
    std::span<const GainRow> rows;
    std::span<const int32_t> bandRows;
};

// Tuner 2's table (11 bands) or tuner 1's (13 bands, 11 and 12 on the AM port).
const DuoGainTable& rspDuoGainFigures(uint32_t tuner);
// The gain band of an RF off the AM port (0 to 10).
int32_t bandIndexForMhz(float mhz);

// 0 with the figures, or 1 when there is no gain band for the setting
// (the AM port of tuner 2, or at 30 MHz and above).
int32_t gainFigures(uint32_t tuner, bool onAmPortFlag, int32_t bwType, int32_t ifType, bool narrowIf,
                    int32_t minGr, float mhz, int32_t gRdB, int32_t lnaState, bool dabNotchCorrection,
                    common::rsp::GainFigures& out);

}  // namespace zovizid::device::rspduo
