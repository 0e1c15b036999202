// The RSP1 and RSP1A protocol: the family's protocol with the RSP1's and
// RSP1A's LNA tables, their band and attenuator GPIO bits (the RSP1 switches
// its bands through the bridge's own GPIO word) and the RSP1A's switches.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/ZudProtocol.h"

namespace zovizid::device::rsp1a {

using common::rsp::BandRecord;
using common::rsp::ControlRequest;
using common::rsp::GainFigures;
using common::rsp::GainSetting;
using common::rsp::Io;
using common::rsp::ProtocolState;
using common::rsp::StepFailure;
using common::rsp::StreamEventKind;
using common::rsp::StreamFormat;
using common::rsp::UpdatePass;
using enum common::rsp::UpdateReason;
using enum common::rsp::StreamChange;

class Protocol final : public common::rsp::ZudProtocol {
public:
    static constexpr const char* kSourceFile = "src/core/device/rsp1a/Rsp1aProtocol";

    void attach(bool hwVersionIsRsp1, zovizid_api_DevParamsT* devParams, zovizid_api_RxChannelParamsT* rxParams,
                uint8_t* internalParams, Io* io);
    // The driver template's attach: by hardware-version code (1 the RSP1).
    void attachFor(uint8_t hwVersionCode, zovizid_api_DevParamsT* devParams,
                   zovizid_api_RxChannelParamsT* rxParams, uint8_t* internalParams, Io* io) {
        attach(hwVersionCode == 1, devParams, rxParams, internalParams, io);
    }

    uint8_t modelBit() const override;
    int32_t lnaStateTop() const override;
    bool lnaStateAllowed(int32_t lnaState) const override;
    int32_t bridgeSetUp() override;
    void computeFeatureBits() override;
    void switchBiasTOff() override;
    GainSetting gainSetting(int32_t gRdB, int32_t lnaState) const override;
    int32_t writeGainGpio(int32_t lnaState) override;
    int32_t writeBandGpio() override;
    GainFigures gainFigures(int32_t gRdB, int32_t lnaState) const override;
    uint32_t internalFlagsActedOn() const override;

    bool isRsp1a() const { return hwVersion != 1; }
    // The RSP1's bands go through the bridge's GPIO word in register 0x08.
    int32_t writeBridgeGpio();

    uint8_t hwVersion = 0xFF;
};

}  // namespace zovizid::device::rsp1a
