// The global command region: the one command path that exists before a
// receiver is selected (version, listing, select, release, log level, error).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/api/ErrorRecord.h"
#include "core/ipc/CommandNumber.h"
#include "zovizid_api.h"

namespace zovizid::ipc {

enum GlobalCommand : uint32_t {
    kComApiVersion = 1,
    kComGetDevices = 2,
    kComSelect = 3,
    kComRelease = 4,
    kComLogLevel = 5,
    kComGetError = 6,
};

constexpr size_t kChannelBaseBytes = 32;

struct ComListPayload {
    uint32_t maxDevs;  // written by the client, at most 16
    uint32_t numDevs;  // written by the service
    zovizid_api_DeviceT devices[ZOVIZID_API_MAX_DEVICES];
};

struct ComSelectPayload {
    zovizid_api_DeviceT device;
    char channelBase[kChannelBaseBytes];  // reply of select: base name, NUL-terminated
    uint8_t noHeartbeat;                  // select: the client sends no heartbeats
};

struct ComShMem {
    uint32_t command;
    uint32_t result;
    union {
        float version;  // command 1
        ComListPayload list;
        ComSelectPayload select;  // commands 3 and 4
        int32_t debugLevel;       // command 5
        ErrorRecord error;        // command 6
    };
};

constexpr size_t kComShMemBytes = 1560;

static_assert(sizeof(ComShMem) == kComShMemBytes);
static_assert(offsetof(ComShMem, command) == 0);
static_assert(offsetof(ComShMem, result) == 4);
static_assert(offsetof(ComShMem, version) == 8);
static_assert(offsetof(ComShMem, list.maxDevs) == 8);
static_assert(offsetof(ComShMem, list.numDevs) == 12);
static_assert(offsetof(ComShMem, list.devices) == 16);
static_assert(offsetof(ComShMem, select.device) == 8);
static_assert(offsetof(ComShMem, select.device.SerNo) == 8);
static_assert(offsetof(ComShMem, select.device.tuner) == 76);
static_assert(offsetof(ComShMem, select.device.rspDuoMode) == 80);
static_assert(offsetof(ComShMem, select.device.rspDuoSampleFreq) == 88);
static_assert(offsetof(ComShMem, select.channelBase) == 104);
static_assert(offsetof(ComShMem, select.noHeartbeat) == 136);
static_assert(offsetof(ComShMem, debugLevel) == 8);
static_assert(offsetof(ComShMem, error) == 8);

// The number of the command in the region (CommandNumber.h), in four bytes
// that no command's payload uses: they lie behind the last record of a
// listing and behind the last field of the error record.
constexpr size_t kComSequenceOffset = 1556;
constexpr uint32_t kComAnswered = kCommandAnswered;

static_assert(offsetof(ComShMem, list.devices) + sizeof(zovizid_api_DeviceT) * ZOVIZID_API_MAX_DEVICES <=
              kComSequenceOffset);
static_assert(offsetof(ComShMem, error) + offsetof(ErrorRecord, info) + sizeof(zovizid_api_ErrorInfoT) <=
              kComSequenceOffset);
static_assert(offsetof(ComShMem, select.noHeartbeat) < kComSequenceOffset);
static_assert(kComSequenceOffset + sizeof(uint32_t) == kComShMemBytes);

inline uint32_t loadComSequence(const ComShMem& com) { return loadCommandNumber(&com, kComSequenceOffset); }

inline void storeComSequence(ComShMem& com, uint32_t value) { storeCommandNumber(&com, kComSequenceOffset, value); }

}  // namespace zovizid::ipc
