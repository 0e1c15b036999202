/*
 * Supplies the shared protocol with the RSP2's hardware steps and limits. The calculations come
 * from the gain functions, which are given the tuned band and the AM port choice; the results go
 * into port shadows that are then written to the device. The band must have been chosen before the
 * gain, range and filter methods run, because they all read it. Band programming leaves a default
 * attenuator code in port 0x13, and the gain write that follows replaces it.
 */
#include "core/device/rsp2/Rsp2Protocol.h"

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/rsp2/Rsp2Gain.h"

namespace zovizid::device::rsp2 {

namespace {

constexpr uint32_t kBridgeWord = 0xEE80;
constexpr int32_t kAmPortBandWordBit = 0x800;

}  // namespace

// The answer depends on the tuned band, so a state that was fine can be refused after a retune:
// state 7 is allowed in band 0 off the AM port but not in band 4.
bool Protocol::lnaStateAllowed(int32_t lnaState) const {
    return lnaStateValid(lnaState, band.band, amPortSelected());
}

int32_t Protocol::bridgeSetUp() {
    return writeBridgeWord(kBridgeWord, "initHardware");
}

void Protocol::computeFeatureBits() {
    // Only the shadows take the bits: the first band and gain programming send them.
    features.rsp2Antenna(false);
    features.rsp2ExtRef(false);
    features.rsp2BiasT(false, false);
    features.rsp2RfNotch(false);
    features.rsp2AmPort();
}

void Protocol::switchBiasTOff() {
    features.rsp2BiasT(true, true);
}

common::rsp::GainSetting Protocol::gainSetting(int32_t gRdB, int32_t lnaState) const {
    const GainSetting s = rsp2::gainSetting(band.band, amPortSelected(), gRdB, lnaState);
    return {s.word, s.totalReduction};
}

// Replaces bits 2-5 of the shadow and keeps the rest, which belong to other switches: 0x81 with a
// 10 dB step becomes 0x81 | 0x34 = 0xB5. The shadow is changed before the write, so it holds the
// new value even if the write fails.
int32_t Protocol::writeGainGpio(int32_t lnaState) {
    const LnaEntry e = lnaEntry(band.band, amPortSelected(), lnaState);
    uint8_t& b13 = features.rsp2Gpio13;
    b13 = static_cast<uint8_t>((b13 & ~0x3C) | attenuatorCode(e.attenuatorDb));
    return writeGpio(0x13, b13);
}

// Updates both shadows first and sends them as one group, with the bits outside the two masks
// unchanged.
int32_t Protocol::writeBandGpio() {
    uint8_t& b12 = features.rsp2Gpio12;
    uint8_t& b13 = features.rsp2Gpio13;
    b12 = static_cast<uint8_t>((b12 & ~0x38) | bandFilterCode(band));
    b13 = static_cast<uint8_t>((b13 & ~0x3C) | bandAttenuatorDefault(band));
    // A failed write is reported, not passed over: the band filter would be wrong.
    if (writeGpioGroup(b12, b13, true) != 0) {
        report("programBand", __LINE__, 0, "Tuner%d: GPIO write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    return 0;
}

// The bit is cleared when both conditions hold, so 0xFFF becomes 0x7FF; otherwise the word passes
// through as it came.
int32_t Protocol::adjustBandWord(int32_t word) const {
    return band.band == 0 && amPortSelected() ? (word & ~kAmPortBandWordBit) : word;
}

// Both band edges count as inside. The group is tested before the edges are looked up, so an
// invalid group ends in the error and not in a lookup.
int32_t Protocol::checkRfRange(double rfHz) {
    const int32_t g = band.band;
    const bool inGroup = g >= 0 && g <= 5 && rfHz >= common::rsp::bandLowMHz(g) * 1e6 &&
                         rfHz <= common::rsp::bandHighMHz(g) * 1e6;
    if (inGroup) return 0;
    if (g == 0 && amPortSelected()) {
        report("programRf", __LINE__, 0, "Tuner%d: rfHz out of range for AM port 1 %.1fHz", tuner, rfHz);
    } else {
        report("programRf", __LINE__, 0, "Tuner%d: rfHz out of range %.1fHz (abs=1)", tuner, rfHz);
    }
    return zovizid_api_OutOfRange;
}

void Protocol::reportGainOutOfRange(int32_t gRdB, int32_t lnaState) {
    report("programGain", __LINE__, 0, "Tuner%d: parameter out of range gRdB=%d LNAstate=%d)", tuner, gRdB,
           lnaState);
}

common::rsp::GainFigures Protocol::gainFigures(int32_t gRdB, int32_t lnaState) const {
    // The figures follow the RF last programmed, not a frequency the caller may have requested
    // since.
    const float mhz = common::rsp::rfOffsetMHz(programmedRfHz, ifHz, band.loOffsetHz);
    const bool lowIf =
        common::rsp::lowIfRateFactors(rx.tunerParams.bwType, rx.tunerParams.ifType, dev.fsFreq.fsHz).active;
    // Outside bands 0 and 3 the port choice has no effect on the figures.
    const bool onAmPort = amPortSelected() && (band.band == 0 || band.band == 3);
    return rsp2::gainFigures(rx.tunerParams.bwType, rx.tunerParams.ifType, lowIf, rx.tunerParams.gain.minGr, gRdB,
                             lnaState, mhz, onAmPort);
}

}  // namespace zovizid::device::rsp2
