// The calibration curves behind the RSPdx's and VIDodE2's gain figures and
// the DAB notch's loss table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zovizid::device::rspdx {

// [0] breakpoint (MHz), [1..28] gain (dB) for LNA states 0..27 at gRdB 0.
constexpr int32_t kCurveColumns = 29;
constexpr int32_t kCurveGroups = 14;

struct GainCurves {
    std::array<uint8_t, kCurveGroups> counts;  // rows per group; group 13 holds the HDR rows
    int32_t rowCount;
    std::vector<std::array<float, kCurveColumns>> rows;
};

// isR2: the VIDodE2's set.
const GainCurves& gainCurves(bool isR2);
// 67 points, 0 to 330 MHz in 5 MHz steps.
const double* dabNotchTable();

}  // namespace zovizid::device::rspdx
