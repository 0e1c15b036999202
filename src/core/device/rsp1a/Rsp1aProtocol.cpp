/*
 * Supplies the model-dependent answers and GPIO writes that the family's protocol asks for through
 * its virtual methods. Almost all of them turn on hwVersion and the current band, so attach must
 * run first and a band must be selected before the gain or band writes mean anything. The GPIO
 * images in features are shared state: the gain and band writes each replace their own bits and
 * keep the rest.
 */
#include "core/device/rsp1a/Rsp1aProtocol.h"

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/rsp1a/Rsp1aGain.h"

namespace zovizid::device::rsp1a {

void Protocol::attach(bool hwVersionIsRsp1, zovizid_api_DevParamsT* devParamsIn,
                      zovizid_api_RxChannelParamsT* rxParamsIn, uint8_t* internal, Io* ioIn) {
    *this = Protocol{};
    // Set after the reset above, which puts hwVersion back to 0xFF; isRsp1a would take that value
    // for an RSP1A, since it tests only for 1.
    hwVersion = hwVersionIsRsp1 ? kHwRsp1 : kHwRsp1a;
    attachCore(kSourceFile, devParamsIn, rxParamsIn, internal, ioIn);
}

uint8_t Protocol::modelBit() const {
    return isRsp1a() ? common::rsp::kModelRsp1a : common::rsp::kModelRsp1;
}

int32_t Protocol::lnaStateTop() const {
    return numLnaStates(hwVersion) - 1;
}

bool Protocol::lnaStateAllowed(int32_t lnaState) const {
    return lnaStateValid(hwVersion, band, lnaState);
}

// The word is derived from the band, so it has to be written again when the band changes;
// writeBandGpio does that for the RSP1.
int32_t Protocol::writeBridgeGpio() {
    return writeBridgeWord(bridgeGpioWord(hwVersion, band), "writeBridgeGpio");
}

int32_t Protocol::bridgeSetUp() {
    return writeBridgeGpio();
}

void Protocol::computeFeatureBits() {
    if (!isRsp1a()) return;
    features.rsp1aBiasT(false, false);
    features.rsp1aDabNotch(false);
    features.rsp1aBroadcastNotch(false);
    features.rsp1aRfTest(false);
}

void Protocol::switchBiasTOff() {
    if (isRsp1a()) features.rsp1aBiasT(true, true);
}

GainSetting Protocol::gainSetting(int32_t gRdB, int32_t lnaState) const {
    return {gainCode(hwVersion, band, gRdB, lnaState), totalGainReduction(hwVersion, band, gRdB, lnaState)};
}

// The RSP1 has nothing to write here and reports success. The images are changed through
// references, so later writes start from the attenuator bits set now.
int32_t Protocol::writeGainGpio(int32_t lnaState) {
    if (!isRsp1a()) return 0;
    const LnaTriple t = lnaTriple(hwVersion, band, lnaState);
    uint8_t& b12 = features.rsp1aGpio12;
    uint8_t& b13 = features.rsp1aGpio13;
    b12 = static_cast<uint8_t>((b12 & 0x1F) | attenuatorBits(t.lnaDb));
    b13 = static_cast<uint8_t>(attenuatorFlag(t.lnaDb) ? (b13 | 0x02) : (b13 & ~0x02));
    return writeGpioGroup(b12, b13, false);
}

int32_t Protocol::writeBandGpio() {
    if (!isRsp1a()) return writeBridgeGpio();
    // Keeps the top three bits, which writeGainGpio fills, and replaces the low five that it
    // preserves, so neither write undoes the other.
    features.rsp1aGpio12 = static_cast<uint8_t>((features.rsp1aGpio12 & 0xE0) | bandGpioBits(band));
    if (writeGpioGroup(features.rsp1aGpio12, features.rsp1aGpio13, true) != 0) {
        report("programBand", __LINE__, 0, "Tuner%d: GPIO write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    return 0;
}

GainFigures Protocol::gainFigures(int32_t gRdB, int32_t lnaState) const {
    const float mhz = common::rsp::rfOffsetMHz(programmedRfHz, ifHz, band.loOffsetHz);
    const bool lowIf =
        common::rsp::lowIfRateFactors(rx.tunerParams.bwType, rx.tunerParams.ifType, dev.fsFreq.fsHz).active;
    // The DAB notch is on while its active-low bit is clear.
    const bool dabNotch = isRsp1a() && (features.rsp1aGpio13 & 0x01) == 0;
    return gainFiguresFor(hwVersion, rx.tunerParams.bwType, rx.tunerParams.ifType, lowIf,
                          rx.tunerParams.gain.minGr, gRdB, mhz, lnaState, dabNotch);
}

uint32_t Protocol::internalFlagsActedOn() const {
    // With 0, the RSP1 claims no internal flag.
    return isRsp1a() ? static_cast<uint32_t>(common::rsp::kInternalRsp1aRfTest) : 0u;
}

}  // namespace zovizid::device::rsp1a
