/*
 * Adapts the shared ZUD protocol to this front end: band switches and attenuator sit on two GPIO
 * ports, and HDR bypasses the normal tuner programming. selectBand decides the sub-band and the
 * HDR flag, and the program methods branch on that flag, either to the base class or to an HDR
 * path. Ports 0x12 and 0x13 are kept as shadow bytes shared by the band, gain and feature code, so
 * each writer must change its own bits only. applyIfPlan sets the IF and rate plan that the stream
 * side reads.
 */
#include "core/device/rspdx/RspdxProtocol.h"

#include <algorithm>

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/rspdx/Hdr.h"

namespace zovizid::device::rspdx {

namespace {

// The band's switches: port 0x12 bit 0x80 and port 0x13 bits 0, 1, 6 and 7,
// by band number 1 to 13.
struct BandBits {
    uint8_t port12Bit;
    uint8_t port13Bits;
};

constexpr BandBits kBandBits[13] = {
    {0x80, 0x03},  // below 0.5 MHz
    {0x80, 0x01},  // 0.5-2 MHz
    {0x80, 0x00},  // 2-12 MHz
    {0x80, 0x02},  // 12-30 MHz
    {0x00, 0x01},  // 30-50 MHz
    {0x00, 0x01},  // 50-60 MHz
    {0x80, 0x83},  // 60-120 MHz
    {0x80, 0x43},  // 120-250 MHz
    {0x00, 0x03},  // 250-300 MHz
    {0x00, 0x00},  // 300-380 MHz
    {0x00, 0x02},  // 380-420 MHz
    {0x80, 0x83},  // 420-1000 MHz
    {0x80, 0x43},  // 1000-2000 MHz
};

constexpr int32_t kHdrLnaStatesTotal = kHdrLnaStates;

}  // namespace

void Protocol::attachFor(uint8_t version, zovizid_api_DevParamsT* devParamsIn, zovizid_api_RxChannelParamsT* rxParamsIn,
                         uint8_t* internal, common::rsp::Io* ioIn) {
    *this = Protocol{};
    attachCore(kSourceFile, devParamsIn, rxParamsIn, internal, ioIn);
    hwVersion = version;
    isR2 = version == 7 ? 1 : 0;
    hdrPlan = HdrPlan{};
}

bool Protocol::lnaStateAllowed(int32_t lnaState) const { return lnaStateValid(band.subBand, band.hdr, lnaState); }

int32_t Protocol::writeBridgeGpio() {
    bridgeGpioWord = kBridgeWord;
    return writeBridgeWord(bridgeGpioWord, "writeBridgeGpio");
}

int32_t Protocol::bridgeSetUp() {
    // Sets the shadow only; the port itself is written later with the band or the gain.
    dxGpio13 = 0xFF;
    hdrFrequencyHz = kHdrDefaultFrequencyHz;
    return writeBridgeGpio();
}

void Protocol::computeFeatureBits() {
    features.rspDxBiasT(false, false);
    features.rspDxBroadcastNotch(false);
    features.rspDxDabNotch();
    // The antenna bits reach the expander with the band's write.
    features.rspDxAntenna(false);
    // Values above 3 are brought down in the caller's parameters, and hdrBandwidth applies the
    // same limit again when read.
    if (rx.rspDxTunerParams.hdrBw > 3) rx.rspDxTunerParams.hdrBw = 3;
}

void Protocol::switchBiasTOff() {
    features.rspDxBiasT(true, true);
    features.dxGpio12 |= 0x20;
    writeGpio(0x12, features.dxGpio12);
}

common::rsp::GainSetting Protocol::gainSetting(int32_t gRdB, int32_t lnaState) const {
    const LnaEntry entry = lnaGainReduction(lnaRowOf(band.subBand), std::min(lnaState, kLnaStates - 1));
    // The word is kept as well as returned, because programGainHdr puts it into its tuner write.
    gainWordKept = gainWord(band.subBand, gRdB, entry);
    return {gainWordKept, totalGainReduction(band.subBand, gRdB, entry)};
}

int32_t Protocol::writeFrontEnd(uint8_t code, uint8_t rangeBit, bool hdr) {
    // The code fills bits 2 to 5, and the mask 0xC3 preserves the band's bits 0, 1, 6 and 7. Code
    // 14 on a shadow of 0x43 gives 0x43 | 0x38 = 0x7B, provided bits 2 to 5 are cleared first.
    dxGpio13 = static_cast<uint8_t>((dxGpio13 & 0xC3) | ((code << 2) & 0x3C));
    uint8_t& b12 = features.dxGpio12;
    if (hdr) {
        // The range bit moves with the mode: HDR puts it in bit 0 and holds 0x20 high, while
        // normal reception puts it in 0x20 and leaves bit 0 alone.
        b12 = static_cast<uint8_t>((b12 & ~0x01) | 0x20 | (rangeBit & 1));
    } else {
        b12 = static_cast<uint8_t>((b12 & ~0x20) | (rangeBit ? 0x20 : 0));
    }
    if (writeGpio(0x13, dxGpio13) != 0) return zovizid_api_HwError;
    if (writeGpio(0x12, b12) != 0) return zovizid_api_HwError;
    return 0;
}

// In band 8, state 15 stands for 27 dB with the LNA off, which attenuatorFor turns into code 14
// with the range bit set.
int32_t Protocol::writeGainGpio(int32_t lnaState) {
    const LnaEntry entry = lnaGainReduction(lnaRowOf(band.subBand), lnaState);
    const AttenuatorSetting a = attenuatorFor(band.subBand, entry.attenuationDb);
    return writeFrontEnd(a.code, a.rangeBit, false);
}

int32_t Protocol::writeBandGpio() {
    // Sub-band 0, which bandNumberFor returns for an RF out of range, would index before the table
    // without this clamp.
    const int32_t b = std::clamp(band.subBand, 1, 13);
    const BandBits bits = kBandBits[b - 1];
    uint8_t& b12 = features.dxGpio12;
    b12 = static_cast<uint8_t>((b12 & ~0x80) | bits.port12Bit);
    // Mask 0x3C is the complement of the one in writeFrontEnd: it keeps the attenuator code while
    // the band's switches change.
    dxGpio13 = static_cast<uint8_t>((dxGpio13 & 0x3C) | bits.port13Bits);
    // All four writes are made; a failure is reported rather than passed
    // over, since the band's filters would be left as they were.
    if (writeGpioGroup(b12, dxGpio13, true) != 0) {
        report("programBand", __LINE__, 0, "Tuner%d: GPIO write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    // Called for normal bands too, since that is what clears the bridge's HDR bit on leaving HDR.
    if (rspDxHdr() != 0) {
        report("programBand", __LINE__, 2, "Tuner%d: HDR enable failed", tuner);
        return zovizid_api_HwError;
    }
    return 0;
}

// HDR clears bits 12 and 13 of the band word; other bits pass unchanged.
int32_t Protocol::adjustBandWord(int32_t word) const { return band.hdr ? (word & ~0x3000) : word; }

void Protocol::reportGainOutOfRange(int32_t gRdB, int32_t lnaState) {
    report("programGain", __LINE__, 0, "Tuner%d: parameter out of range gRdB=%d LNAstate=%d)", tuner, gRdB,
           lnaState);
}

common::rsp::GainFigures Protocol::gainFigures(int32_t gRdB, int32_t lnaState) const {
    // gRdB plays no part in HDR, and the frequency is the driver oscillator's rather than the
    // tuner's.
    if (band.hdr) return hdrGainFigures(isR2 != 0, hdrFrequencyHz, hdrPlan.active != 0, lnaState);
    const double mhz = common::rsp::rfOffsetMHz(programmedRfHz, ifHz, band.loOffsetHz);
    // The DAB notch is in while its active-low bit is clear.
    const bool dabNotch = (features.dxGpio12 & 0x40) == 0;
    const bool antennaC = dev.rspDxParams.antennaSel == 2;
    return rspdx::gainFigures(isR2 != 0, rx.tunerParams.bwType, rx.tunerParams.ifType, hdrPlan.active != 0,
                              rx.tunerParams.gain.minGr, gRdB, mhz, lnaState, dabNotch, antennaC);
}

common::rsp::LowIfFactors Protocol::syncRateFactors() const {
    common::rsp::LowIfFactors f;
    f.active = hdrPlan.active != 0;
    f.kind = hdrPlan.mode;
    f.shift = hdrPlan.shift;
    f.divisor = hdrPlan.divisor;
    return f;
}

int32_t Protocol::selectBand(common::rsp::BandRecord& out) {
    // The base fills the record first; the sub-band and HDR flag then replace its values, so this
    // order matters.
    const int32_t rc = ZudProtocol::selectBand(out);
    if (rc != 0) return rc;
    const double rfHz = rx.tunerParams.rfFreq.rfHz;
    out.subBand = bandNumberFor(rfHz / 1e6);
    out.hdr = hdrActive(dev.rspDxParams.hdrEnable, rfHz);
    return 0;
}

void Protocol::refreshIfOutput() {
    // The base must run first, because applyIfPlan overrides the IF values for HDR.
    ZudProtocol::refreshIfOutput();
    applyIfPlan();
}

void Protocol::applyIfPlan() {
    if (hdrActive(dev.rspDxParams.hdrEnable, rx.tunerParams.rfFreq.rfHz)) {
        hdrOn = 1;
        ifHz = 0.0;
        ifKHz = -1;
        if (streamFormat.fsMHz == 6.0) {
            // The plan holds active, mode, shift and divisor in that order. At 6 MHz mode 2 with
            // divisor 3 sends blocks to the filter bank; any other rate uses mode 3, which goes to
            // the shifter.
            hdrPlan = {1, 2, 0, 3};
        } else {
            hdrPlan = {1, 3, 2, 1};
        }
    } else {
        hdrOn = 0;
        const int32_t ifType = rx.tunerParams.ifType;
        ifKHz = (ifType == 0 || ifType == 1620 || ifType == 2048 || ifType == 450) ? ifType : -1;
        const common::rsp::LowIfFactors f =
            common::rsp::lowIfRateFactors(rx.tunerParams.bwType, ifType, dev.fsFreq.fsHz);
        hdrPlan = {static_cast<uint8_t>(f.active ? 1 : 0), f.kind, f.shift, f.divisor};
        // An inactive plan is reset to neutral values with divisor 1, whatever the factors held.
        if (!f.active) hdrPlan = {0, 0, 0, 1};
    }
    ifChanged = 1;
}

int32_t Protocol::rspDxHdr() {
    const bool on = hdrActive(dev.rspDxParams.hdrEnable, rx.tunerParams.rfFreq.rfHz);
    // Changes one bit of the kept bridge word, so the other bridge lines hold their level. The
    // shadow is updated before the write.
    bridgeGpioWord = on ? (bridgeGpioWord | kHdrBridgeBit) : (bridgeGpioWord & ~kHdrBridgeBit);
    if (writeRegister(0x08, bridgeGpioWord & 0xFFFFFF) != 0) {
        if (on)
            report("rspDxHdr", __LINE__, 0, "GPIO bit set failed 0x%08X", 1u);
        else
            report("rspDxHdr", __LINE__, 0, "GPIO bit clear failed 0x%08X", 1u);
        return zovizid_api_HwError;
    }
    return 0;
}

int32_t Protocol::programRf() {
    if (!band.hdr) {
        const int32_t rc = ZudProtocol::programRf();
        if (rc != 0) return rc;
        // Updated only after the tuner accepted the RF, so a failed retune leaves the old HDR
        // frequency in place.
        hdrFrequencyHz = hdrFrequencyFor(rx.tunerParams.rfFreq.rfHz);
        return 0;
    }
    // In HDR the tuner stays where it is: the driver's oscillator follows the RF.
    hdrFrequencyHz = hdrFrequencyFor(rx.tunerParams.rfFreq.rfHz);
    // The figures are interpolated at hdrFrequencyHz, so a new RF changes them even with the gain
    // untouched; -1 in appliedGrDb skips this.
    if (appliedGrDb != -1) refreshGainFigures();
    return 0;
}

int32_t Protocol::programBand(bool bwOnly) {
    if (!band.hdr) return ZudProtocol::programBand(bwOnly);
    // The HDR path does the full sequence whatever bwOnly says: band word, then the GPIO switches,
    // then the RF. A failure at any step ends it, so the RF isn't programmed over a band that was
    // only partly set.
    const int32_t word = adjustBandWord(common::rsp::ifBandwidthWord(band, rx.tunerParams.bwType, ifKHz, false));
    if (writeRegister(0x09, static_cast<uint32_t>(word)) != 0) {
        report("programBand", __LINE__, 2, "Tuner%d: register 0x09 write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    const int32_t gpio = writeBandGpio();
    if (gpio != 0) return gpio;
    return programRfWhenAcked();
}

int32_t Protocol::hdrBandwidth() const { return std::min(rx.rspDxTunerParams.hdrBw, 3); }

int32_t Protocol::programGain(bool skipCheck) {
    if (band.hdr) return programGainHdr(skipCheck);
    return ZudProtocol::programGain(skipCheck);
}

int32_t Protocol::programGainHdr(bool skipCheck) {
    zovizid_api_GainT& gain = rx.tunerParams.gain;
    const int32_t lna = gain.LNAstate;
    if (!skipCheck && lna >= kHdrLnaStatesTotal) {
        report("programGainHdr", __LINE__, 0, "Tuner%d: parameter out of range (LNAstate=%d) numStatesDx=%d", tuner,
               lna, kHdrLnaStatesTotal);
        return zovizid_api_OutOfRange;
    }
    // Refused before anything is written, so a pending update keeps its state.
    if (gainPending) {
        report("programGainHdr", __LINE__, 1, "Tuner%d: previous gain update not received (or timed out)", tuner);
        return zovizid_api_GainUpdateError;
    }
    const int32_t dcCal = appliedDc & 0xFF;
    const int32_t speedUp = appliedDc >> 8;
    // Packs the kept gain word from bit 4, dcCal from bit 14 and speedUp from bit 17. With
    // gainWordKept 0x228 and appliedDc 0x0103 the result is 0x2E281.
    const int32_t word = 1 | gainWordKept << 4 | dcCal << 14 | speedUp << 17;
    if (writeTunerWord(gain.syncUpdate == 1, word) != 0) {
        report("programGainHdr", __LINE__, 0, "Tuner%d: register write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    // HDR applies no gRdB, so 0 is recorded; this also lets programRf refresh the figures if the
    // value was -1.
    appliedGrDb = 0;
    noteUpdateSent(common::rsp::kUpdateGain);
    // With skipCheck the state may still exceed the table, so it is capped at 21. The capped value
    // goes back to the caller's parameters only while the AGC is off.
    const int32_t state = std::min(lna, kHdrLnaStatesTotal - 1);
    if (rx.ctrlParams.agc.enable == 0) gain.LNAstate = static_cast<unsigned char>(state);
    const LnaEntry entry = hdrLnaGainReduction(state);
    const AttenuatorSetting a = hdrAttenuatorFor(entry.attenuationDb);
    if (writeFrontEnd(a.code, a.rangeBit, true) != 0) {
        report("programGainHdr", __LINE__, 0, "Tuner%d: GPIO write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    // Recorded and published only once both the tuner word and the front-end writes have
    // succeeded.
    lnaGrDb = entry.attenuationDb;
    publishGain(0, true);
    return 0;
}

}  // namespace zovizid::device::rspdx
