// The four channels of one device side with their semaphore counts and
// region sizes; service and client must agree on every number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/ipc/CmdMap.h"
#include "core/ipc/ObjectNames.h"
#include "core/ipc/RingSlots.h"

namespace zovizid::ipc {

struct ChannelSpec {
    Channel channel;
    int64_t semInitial;  // request semaphore ("Sem")
    int64_t semMaximum;
    int64_t rsemInitial;  // reply semaphore ("RSem")
    int64_t rsemMaximum;
    size_t regionBytes;  // 0: the channel has no region
};

// In creation order. The ring channels' Sem counts free slots and RSem
// filled ones, so a new ring starts with all eight slots free.
inline constexpr std::array<ChannelSpec, 4> kChannelSpecs = {{
    {Channel::Hrtbt, 0, 1, 0, 1, 0},
    {Channel::Cmd, 0, 1, 0, 1, kCmdMapBytes},
    {Channel::Data, kRingSlots, kRingSlots, 0, kRingSlots, kDataRegionBytes},
    {Channel::Event, kRingSlots, kRingSlots, 0, kRingSlots, kEventRegionBytes},
}};

static_assert(kChannelSpecs[0].channel == Channel::Hrtbt && kChannelSpecs[0].regionBytes == 0);
static_assert(kChannelSpecs[1].channel == Channel::Cmd && kChannelSpecs[1].regionBytes == 1952);
static_assert(kChannelSpecs[2].channel == Channel::Data && kChannelSpecs[2].regionBytes == 1032576);
static_assert(kChannelSpecs[3].channel == Channel::Event && kChannelSpecs[3].regionBytes == 192);

}  // namespace zovizid::ipc
