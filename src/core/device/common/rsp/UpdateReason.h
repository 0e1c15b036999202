// The reason bits of an update as the API defines them for every ZUD model,
// and the flags of an internal update. Each model acts on its own bits and
// drops the others.
#pragma once

#include <cstdint>

namespace zovizid::device::common::rsp {

enum UpdateReason : uint32_t {
    kReasonFs = 0x1,
    kReasonPpm = 0x2,
    kReasonSyncUpdate = 0x4,
    kReasonResetFlags = 0x8,
    kReasonRsp1aBiasT = 0x10,
    kReasonRsp1aBroadcastNotch = 0x20,
    kReasonRsp1aDabNotch = 0x40,
    kReasonRsp2BiasT = 0x80,
    kReasonRsp2AmPort = 0x100,
    kReasonRsp2Antenna = 0x200,
    kReasonRsp2RfNotch = 0x400,
    kReasonRsp2ExtRef = 0x800,
    kReasonRspDuoExtRef = 0x1000,
    kReasonGainReduction = 0x8000,
    kReasonGainLimits = 0x10000,
    kReasonRf = 0x20000,
    kReasonBandwidth = 0x40000,
    kReasonIfType = 0x80000,
    kReasonTunerDc = 0x100000,
    kReasonLoMode = 0x200000,
    kReasonDcIq = 0x400000,
    kReasonDecimation = 0x800000,
    kReasonAgc = 0x1000000,
    kReasonOverloadAck = 0x4000000,
    kReasonRspDuoBiasT = 0x8000000,
    kReasonRspDuoAmPort = 0x10000000,
    kReasonRspDuoTuner1AmNotch = 0x20000000,
    kReasonRspDuoBroadcastNotch = 0x40000000,
    kReasonRspDuoDabNotch = 0x80000000,
};

// The bits of the update's extension word: all of them belong to the RSPdx
// and the RSPduo.
enum UpdateExt1 : uint32_t {
    kExt1RspDxHdrEnable = 0x1,  // taken with the RF step
    kExt1RspDxBiasT = 0x2,
    kExt1RspDxAntenna = 0x4,
    kExt1RspDxBroadcastNotch = 0x8,
    kExt1RspDxDabNotch = 0x10,
    kExt1RspDxHdrBandwidth = 0x20,
    kExt1RspDuoResetSlaveFlags = 0x40,
};

// The flags of an internal update.
enum InternalUpdate : uint32_t {
    kInternalRsp1aRfTest = 0x1,
    kInternalRspDuoRfTest = 0x2,
};

}  // namespace zovizid::device::common::rsp
