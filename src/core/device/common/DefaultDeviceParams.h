// The default parameters that every driver and the service write into a
// side's parameter blocks when its command region is created or reset.
#pragma once

#include "core/device/common/ParamBlocks.h"
#include "zovizid_api.h"

namespace zovizid::device {

// Zeroes the device block, both tuner blocks and the internal block (padding
// included), then writes the defaults. An RSPduo in dual-tuner or master mode, and any slave
// side, runs at the low-IF rate of rspDuoSampleFreq (Hz) when it is 8 MHz or
// 8.192 MHz and at 6 MHz otherwise; everything else at 2 MHz zero IF.
// Blocks that are not all present are ignored.
void defaultDeviceParams(const ParamBlocks& blocks, zovizid_api_RspDuoModeT mode, bool isSlave,
                         double rspDuoSampleFreq);

}  // namespace zovizid::device
