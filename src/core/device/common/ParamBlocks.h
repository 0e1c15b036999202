// The parameter blocks of one side of an opened receiver: the device block,
// the two tuner blocks and the internal-update block. The client writes them
// and the driver reads them in place; the service points them into the
// command region it shares with its client. Nothing here is owned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zovizid_api.h"

namespace zovizid::device {

constexpr size_t kInternalParamsBytes = 16;

struct ParamBlocks {
    zovizid_api_DevParamsT* dev = nullptr;
    zovizid_api_RxChannelParamsT* rxA = nullptr;
    zovizid_api_RxChannelParamsT* rxB = nullptr;
    uint8_t* internal = nullptr;  // kInternalParamsBytes: RSP1A RF-test enable and source, RSPduo RF test

    // All four blocks are there; a driver without them runs on zero copies.
    bool present() const { return dev != nullptr && rxA != nullptr && rxB != nullptr && internal != nullptr; }
};

}  // namespace zovizid::device
