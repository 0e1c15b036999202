// The measured gain-figure tables of the ZUD models.
#pragma once

#include "core/device/common/rsp/GainFigures.h"

namespace zovizid::device::common::rsp {

const GainFigureTable& rsp1GainTable();   // 4 LNA states
const GainFigureTable& rsp1aGainTable();  // 10 LNA states
const GainFigureTable& rsp1bGainTable();  // 10 LNA states

}  // namespace zovizid::device::common::rsp
