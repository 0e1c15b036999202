/*
 * Connects the family's protocol to the RSP1B's gain and band functions, passing them the current
 * band record. Gain and band writes edit two GPIO images held in features, each masking out its
 * own bits before sending both images. The band must therefore be in place before either write,
 * and the images must keep matching what was last set.
 */
#include "core/device/rsp1b/Rsp1bProtocol.h"

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/rsp1b/Rsp1bGain.h"

namespace zovizid::device::rsp1b {

namespace {

constexpr uint32_t kBridgeWord = 0xEE80;

}  // namespace

bool Protocol::lnaStateAllowed(int32_t lnaState) const {
    return lnaStateValid(band, lnaState);
}

int32_t Protocol::bridgeSetUp() {
    // The bridge word is a constant, so it does not depend on the band.
    return writeBridgeWord(kBridgeWord, "initHardware");
}

void Protocol::computeFeatureBits() {
    features.rsp1bBiasT(false, false);
    features.rsp1bDabNotch(false);
    features.rsp1bBroadcastNotch(false);
}

void Protocol::switchBiasTOff() {
    features.rsp1bBiasT(true, true);
}

common::rsp::GainSetting Protocol::gainSetting(int32_t gRdB, int32_t lnaState) const {
    // Both values use the same band, reduction and state, so the word and the dB total stay in
    // step.
    return {lnaControlWord(band, gRdB, lnaState), lnaGainReduction(band, gRdB, lnaState)};
}

int32_t Protocol::writeGainGpio(int32_t lnaState) {
    const int32_t att = lnaEntry(band, lnaState).attenuationDb;
    uint8_t& b12 = features.rsp1aGpio12;
    uint8_t& b13 = features.rsp1aGpio13;
    b13 = static_cast<uint8_t>((b13 & ~0x1C) | lnaAttenuatorBits(att));
    // This bit depends on the band as well as the attenuation, and writeBandGpio leaves it alone,
    // so after a band change it is right only once this method has run.
    b12 = static_cast<uint8_t>(lnaBit(band, att) ? (b12 | 0x20) : (b12 & ~0x20));
    return writeGpioGroup(b12, b13, false);
}

int32_t Protocol::writeBandGpio() {
    uint8_t& b12 = features.rsp1aGpio12;
    uint8_t& b13 = features.rsp1aGpio13;
    b12 = static_cast<uint8_t>((b12 & ~0x80) | bandGpioBit(band));
    // Bits 2 to 5 are kept, the attenuator's among them. With the image at 0x1C, band 1 gives 0x1C
    // | 0x81 = 0x9D.
    b13 = static_cast<uint8_t>((b13 & 0x3C) | bandLnaCode(band));
    // A failed write is reported, not passed over: the band would be wrong.
    if (writeGpioGroup(b12, b13, true) != 0) {
        report("programBand", __LINE__, 0, "Tuner%d: GPIO write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    return 0;
}

common::rsp::GainFigures Protocol::gainFigures(int32_t gRdB, int32_t lnaState) const {
    const float mhz = common::rsp::rfOffsetMHz(programmedRfHz, ifHz, band.loOffsetHz);
    const bool lowIf =
        common::rsp::lowIfRateFactors(rx.tunerParams.bwType, rx.tunerParams.ifType, dev.fsFreq.fsHz).active;
    // The DAB notch is in while its active-low bit is clear.
    const bool dabNotch = (features.rsp1aGpio12 & 0x40) == 0;
    return common::rsp::bandGainFigures(rx.tunerParams.bwType, rx.tunerParams.ifType, lowIf,
                                        rx.tunerParams.gain.minGr, gRdB, lnaState, mhz, dabNotch);
}

}  // namespace zovizid::device::rsp1b
