// One slot of the eight-slot IQ data ring and of the eight-slot event ring,
// as laid out in the shared Data and Event regions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zovizid_api.h"

namespace zovizid::ipc {

constexpr uint32_t kRingSlots = 8;
constexpr size_t kIqSlotSamples = 16128;  // per plane: the largest block

struct IqSlot {
    int16_t aI[kIqSlotSamples];
    int16_t aQ[kIqSlotSamples];
    int16_t bI[kIqSlotSamples];
    int16_t bQ[kIqSlotSamples];
    zovizid_api_StreamCbParamsT paramsA;
    zovizid_api_StreamCbParamsT paramsB;  // all zero in a single-tuner slot
    uint32_t reset;                       // the stream sink's reset flag for this block
    uint32_t sequence;                    // 1 for the channel's first slot, then +1
};

constexpr size_t kIqSlotBytes = 129072;
constexpr size_t kDataRegionBytes = kRingSlots * kIqSlotBytes;

static_assert(sizeof(IqSlot) == kIqSlotBytes);
static_assert(offsetof(IqSlot, aI) == 0);
static_assert(offsetof(IqSlot, aQ) == 32256);
static_assert(offsetof(IqSlot, bI) == 64512);
static_assert(offsetof(IqSlot, bQ) == 96768);
static_assert(offsetof(IqSlot, paramsA) == 129024);
static_assert(offsetof(IqSlot, paramsB) == 129044);
static_assert(offsetof(IqSlot, reset) == 129064);
static_assert(offsetof(IqSlot, sequence) == 129068);
static_assert(kDataRegionBytes == 1032576);

struct EventSlot {
    uint32_t eventId;  // zovizid_api_EventT
    uint32_t tuner;    // zovizid_api_TunerSelectT
    zovizid_api_EventParamsT params;
};

constexpr size_t kEventSlotBytes = 24;
constexpr size_t kEventRegionBytes = kRingSlots * kEventSlotBytes;

static_assert(sizeof(EventSlot) == kEventSlotBytes);
static_assert(offsetof(EventSlot, eventId) == 0);
static_assert(offsetof(EventSlot, tuner) == 4);
static_assert(offsetof(EventSlot, params) == 8);
static_assert(kEventRegionBytes == 192);

}  // namespace zovizid::ipc
