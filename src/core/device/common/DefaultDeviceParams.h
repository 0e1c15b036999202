// The default parameter block that every driver and the service write into
// a command region when it is created or reset.
#pragma once

#include "zovizid_api.h"

namespace zovizid::ipc {
struct CmdMap;
}

namespace zovizid::device {

// Zeroes the device block, both tuner blocks and the internal block, then
// writes the defaults. An RSPduo in dual-tuner or master mode, and any slave
// side, runs at the low-IF rate of rspDuoSampleFreq (Hz) when it is 8 MHz or
// 8.192 MHz and at 6 MHz otherwise; everything else at 2 MHz zero IF.
// A null region is ignored.
void defaultDeviceParams(ipc::CmdMap* map, zovizid_api_RspDuoModeT mode, bool isSlave,
                         double rspDuoSampleFreq);

}  // namespace zovizid::device
