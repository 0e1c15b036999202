// Where a command region holds the parameter blocks that a driver reads.
#pragma once

#include "core/device/common/ParamBlocks.h"
#include "core/ipc/CmdMap.h"

namespace zovizid::service {

// The region's device block, both tuner blocks and its internal-update
// block; all null for a null region.
device::ParamBlocks paramBlocks(ipc::CmdMap* map);

}  // namespace zovizid::service
