// The RSPdx and VIDodE2 protocol: the family's protocol with the RSPdx's
// bridge word, band plan and front-end bytes on ports 0x12 and 0x13, its LNA
// tables and gain figures, its own switches, and HDR reception below 2 MHz
// (the tuner left alone, the bridge's HDR bit set, the stream down-converted
// by the driver).
#pragma once

#include <cstdint>

#include "core/device/common/rsp/ZudProtocol.h"
#include "core/device/rspdx/RspdxGain.h"

namespace zovizid::device::rspdx {

// The down-conversion plan handed to the stream processor.
struct HdrPlan {
    uint8_t active = 0;
    uint8_t mode = 0;  // 2: mix and divide by 3 (6 MHz filter bank), 3: mix and quarter (NCO)
    uint32_t shift = 0;
    uint32_t divisor = 1;
};

class Protocol final : public common::rsp::ZudProtocol {
public:
    static constexpr const char* kSourceFile = "src/core/device/rspdx/RspdxProtocol";
    static constexpr uint32_t kBridgeWord = 0xEA80;
    static constexpr uint32_t kHdrBridgeBit = 0x400;

    void attachFor(uint8_t hwVersion, zovizid_api_DevParamsT* devParams, zovizid_api_RxChannelParamsT* rxParams,
                   uint8_t* internalParams, common::rsp::Io* io);

    // ---- The family's hooks ----
    uint8_t modelBit() const override { return common::rsp::kModelRspDx; }
    int32_t lnaStateTop() const override { return kLnaStates - 1; }
    bool lnaStateAllowed(int32_t lnaState) const override;
    int32_t bridgeSetUp() override;
    void computeFeatureBits() override;
    void switchBiasTOff() override;
    common::rsp::GainSetting gainSetting(int32_t gRdB, int32_t lnaState) const override;
    int32_t writeGainGpio(int32_t lnaState) override;
    int32_t writeBandGpio() override;
    int32_t adjustBandWord(int32_t word) const override;
    void reportGainOutOfRange(int32_t gRdB, int32_t lnaState) override;
    common::rsp::GainFigures gainFigures(int32_t gRdB, int32_t lnaState) const override;
    uint32_t internalFlagsActedOn() const override { return 0; }
    common::rsp::LowIfFactors syncRateFactors() const override;
    bool gainFollowsAgc() const override { return rx.ctrlParams.agc.enable != 0 && !band.hdr; }

    int32_t selectBand(common::rsp::BandRecord& out) override;
    void refreshIfOutput() override;
    int32_t programRf() override;
    int32_t programBand(bool bwOnly) override;
    int32_t programGain(bool skipCheck) override;

    // ---- The RSPdx's own steps ----
    // Recomputes hdrOn, the IF offset and code and the HDR plan from the copies.
    void applyIfPlan();
    // The HDR bit of the bridge word, written: 0 or 7.
    int32_t rspDxHdr();
    // Bridge register 0x08 := 0xEA80: 0 or 7.
    int32_t writeBridgeGpio();
    int32_t programGainHdr(bool skipCheck);
    // The HDR bandwidth in force (the copy, clamped to 3).
    int32_t hdrBandwidth() const;
    uint8_t bandHdr() const { return band.hdr ? 1 : 0; }

    int32_t hwVersion = 0;
    uint8_t isR2 = 0;  // VIDodE2
    uint32_t bridgeGpioWord = 0;
    uint8_t dxGpio13 = 0;  // port 0x13: attenuator code in bits 2-5, band bits 0, 1, 6 and 7
    uint8_t hdrOn = 0;
    int32_t hdrFrequencyHz = 0;
    HdrPlan hdrPlan{};
    mutable int32_t gainWordKept = 0;  // the last tuner gain word worked out, re-sent in HDR

private:
    int32_t writeFrontEnd(uint8_t code, uint8_t rangeBit, bool hdr);
};

}  // namespace zovizid::device::rspdx
