// The measured gain-figure tables of the ZUD models.
#pragma once

#include "core/device/common/rsp/GainFigures.h"

namespace zovizid::device::common::rsp {

const GainFigureTable& rsp1GainTable();   // 58 rows, 4 LNA states
const GainFigureTable& rsp1aGainTable();  // 49 rows, 10 LNA states
const GainFigureTable& rsp1bGainTable();  // 57 rows, 10 LNA states

}  // namespace zovizid::device::common::rsp
