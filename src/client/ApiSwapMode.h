// zovizid_api_SwapRspDuoMode with the wait for the slave given: the C entry
// point waits kSlaveLeaveWait, tests a bound of their own.
#pragma once

#include <chrono>

#include "zovizid_api.h"

namespace zovizid::client {

// How long a mode swap waits for a slave that still receives to stop: longer
// than the service takes to let go of a slave whose process vanished (three
// silent watchdog rounds of a second each), short enough that a caller whose
// slave stays hears of it.
inline constexpr std::chrono::milliseconds kSlaveLeaveWait{10000};

zovizid_api_ErrT swapRspDuoMode(zovizid_api_DeviceT* currDevice, zovizid_api_DeviceParamsT** deviceParams,
                                zovizid_api_RspDuoModeT rspDuoMode, double sampleRate, zovizid_api_TunerSelectT tuner,
                                int bwType, int ifType, int tuner1AmPortSel, std::chrono::milliseconds slaveLeaveWait);

}  // namespace zovizid::client
