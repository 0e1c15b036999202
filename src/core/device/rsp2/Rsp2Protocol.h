// The RSP2 protocol: the family's protocol with the RSP2's band filters,
// nine LNA states over a front-end attenuator, the AM port below 60 MHz, and
// its antenna, external reference, RF notch and bias-T switches.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/OneVersionProtocol.h"

namespace zovizid::device::rsp2 {

using common::rsp::Io;

class Protocol final : public common::rsp::OneVersionProtocol<Protocol> {
public:
    static constexpr const char* kSourceFile = "src/core/device/rsp2/Rsp2Protocol";

    uint8_t modelBit() const override { return common::rsp::kModelRsp2; }
    int32_t lnaStateTop() const override { return 8; }
    bool lnaStateAllowed(int32_t lnaState) const override;
    int32_t bridgeSetUp() override;
    void computeFeatureBits() override;
    void switchBiasTOff() override;
    common::rsp::GainSetting gainSetting(int32_t gRdB, int32_t lnaState) const override;
    int32_t writeGainGpio(int32_t lnaState) override;
    int32_t writeBandGpio() override;
    int32_t adjustBandWord(int32_t word) const override;
    int32_t checkRfRange(double rfHz) override;
    void reportGainOutOfRange(int32_t gRdB, int32_t lnaState) override;
    common::rsp::GainFigures gainFigures(int32_t gRdB, int32_t lnaState) const override;
    uint32_t internalFlagsActedOn() const override { return 0; }

    // The AM port is selected (it takes effect below 60 MHz).
    bool amPortSelected() const { return rx.rsp2TunerParams.amPortSel == 1; }
};

}  // namespace zovizid::device::rsp2
