// Parameter blocks of one side held by a test, as a command region would
// hold them for a driver.
#pragma once

#include <cstdint>

#include "core/device/common/ParamBlocks.h"
#include "zovizid_api.h"

namespace zovizid::device::test {

struct ParamStore {
    zovizid_api_DevParamsT dev{};
    zovizid_api_RxChannelParamsT rxA{};
    zovizid_api_RxChannelParamsT rxB{};
    uint8_t internal[kInternalParamsBytes]{};

    ParamBlocks blocks() { return {&dev, &rxA, &rxB, internal}; }
};

}  // namespace zovizid::device::test
