/*
 * Points into the command region itself, copying nothing.
 */
#include "service/CmdMapBlocks.h"

namespace zovizid::service {

// No length travels with internalParams, so its size is pinned here.
static_assert(sizeof(ipc::CmdMap::internalParams) == device::kInternalParamsBytes);

device::ParamBlocks paramBlocks(ipc::CmdMap* map) {
    if (map == nullptr) return {};
    return {&map->devParams, &map->rxChannelA, &map->rxChannelB, map->internalParams};
}

}  // namespace zovizid::service
