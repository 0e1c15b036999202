// The per-device command region: one device command at a time, plus the
// device and tuner parameter blocks that the client, the service and the
// driver read and write in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/api/ErrorRecord.h"
#include "core/ipc/CommandNumber.h"
#include "zovizid_api.h"

namespace zovizid::ipc {

// Device command types (the `command` field).
enum DeviceCommand : uint32_t {
    kCmdLogLevel = 7,
    kCmdInit = 8,
    kCmdUninit = 9,
    kCmdSelectTuner = 10,
    kCmdRspDuoSampleRate = 11,
    kCmdUpdate = 12,
    kCmdInternalUpdate = 13,
    kCmdCopyErrorRecord = 14,
};

constexpr size_t kInternalParamsBytes = 16;

struct CmdMap {
    uint32_t command;              // written by the client
    uint32_t result;               // zovizid_api_ErrT, written by the service
    int32_t level;                 // log level (command 7)
    uint32_t tuner;                // zovizid_api_TunerSelectT (commands 10 and 12)
    uint32_t reasonForUpdate;      // command 12
    uint32_t reasonForUpdateExt1;  // command 12
    int32_t internalFlags;         // command 13
    // The command's number, written by the client; the service writes it back
    // with kCommandAnswered set once it has answered (CommandNumber.h).
    uint32_t sequence;
    zovizid_api_DevParamsT devParams;
    zovizid_api_RxChannelParamsT rxChannelA;
    zovizid_api_RxChannelParamsT rxChannelB;
    // Read only by the drivers' internal update; the service zeroes it.
    uint8_t internalParams[kInternalParamsBytes];
    ErrorRecord errorRecord;  // copied in by command 14
};

constexpr size_t kCmdMapBytes = 1952;

static_assert(sizeof(CmdMap) == kCmdMapBytes);
static_assert(offsetof(CmdMap, command) == 0);
static_assert(offsetof(CmdMap, result) == 4);
static_assert(offsetof(CmdMap, level) == 8);
static_assert(offsetof(CmdMap, tuner) == 12);
static_assert(offsetof(CmdMap, reasonForUpdate) == 16);
static_assert(offsetof(CmdMap, reasonForUpdateExt1) == 20);
static_assert(offsetof(CmdMap, internalFlags) == 24);
static_assert(offsetof(CmdMap, sequence) == 28);
static_assert(offsetof(CmdMap, devParams) == 32);
static_assert(offsetof(CmdMap, rxChannelA) == 96);
static_assert(offsetof(CmdMap, rxChannelB) == 240);
static_assert(offsetof(CmdMap, internalParams) == 384);
static_assert(offsetof(CmdMap, errorRecord) == 400);

// The command's number lies among the command fields, before every block
// the client, the service or a command's answer writes.
constexpr size_t kCmdSequenceOffset = offsetof(CmdMap, sequence);
static_assert(kCmdSequenceOffset + sizeof(uint32_t) <= offsetof(CmdMap, devParams));
static_assert(kCmdSequenceOffset >= offsetof(CmdMap, internalFlags) + sizeof(int32_t));

// The bytes the default parameters rewrite: device block, both tuner blocks
// and the internal block.
constexpr size_t kCmdMapParamsBegin = offsetof(CmdMap, devParams);
constexpr size_t kCmdMapParamsEnd = offsetof(CmdMap, errorRecord);

}  // namespace zovizid::ipc
