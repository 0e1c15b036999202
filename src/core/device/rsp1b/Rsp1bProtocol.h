// The RSP1B protocol: the family's protocol with the RSP1B's LNA table,
// tuner LNA word, band and attenuator bits on ports 0x12 and 0x13, and its
// bias-T, DAB notch and broadcast notch on port 0x12.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/OneVersionProtocol.h"

namespace zovizid::device::rsp1b {

class Protocol final : public common::rsp::OneVersionProtocol<Protocol> {
public:
    static constexpr const char* kSourceFile = "src/core/device/rsp1b/Rsp1bProtocol";

    uint8_t modelBit() const override { return common::rsp::kModelRsp1b; }
    int32_t lnaStateTop() const override { return 9; }
    bool lnaStateAllowed(int32_t lnaState) const override;
    int32_t bridgeSetUp() override;
    void computeFeatureBits() override;
    void switchBiasTOff() override;
    common::rsp::GainSetting gainSetting(int32_t gRdB, int32_t lnaState) const override;
    int32_t writeGainGpio(int32_t lnaState) override;
    int32_t writeBandGpio() override;
    common::rsp::GainFigures gainFigures(int32_t gRdB, int32_t lnaState) const override;
    uint32_t internalFlagsActedOn() const override { return common::rsp::kInternalRsp1aRfTest; }
};

}  // namespace zovizid::device::rsp1b
