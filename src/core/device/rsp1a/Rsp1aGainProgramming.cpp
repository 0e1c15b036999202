// Gain programming, the AGC's gain changes and the gain figures.
#include <cstdint>

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/rsp1a/Rsp1aGain.h"
#include "core/device/rsp1a/Rsp1aProtocol.h"

namespace zovizid::device::rsp1a {

// Works the figures out from the frequency, filter and rate in force, so the same gRdB and
// lnaState can give other results after a retune. It changes no state.
common::rsp::GainFigures Protocol::gainFigures(int32_t gRdB, int32_t lnaState) const {
    const float mhz = common::rsp::rfOffsetMHz(programmedRfHz, ifHz, band.loOffsetHz);
    const bool lowIf =
        common::rsp::lowIfRateFactors(rx.tunerParams.bwType, rx.tunerParams.ifType, dev.fsFreq.fsHz).active;
    // The DAB notch is on while its active-low bit is clear.
    const bool dabNotch = isRsp1a() && (gpioRsp1a13 & 0x01) == 0;
    return gainFiguresFor(hwVersion, rx.tunerParams.bwType, rx.tunerParams.ifType, lowIf,
                          rx.tunerParams.gain.minGr, gRdB, mhz, lnaState, dabNotch);
}

void Protocol::copyGainToCaller() {
    if (rxParams == nullptr) return;
    zovizid_api_GainT& out = rxParams->tunerParams.gain;
    const zovizid_api_GainT& in = rx.tunerParams.gain;
    out.gRdB = in.gRdB;
    // With the AGC on, the caller's LNAstate is left as requested, because applyAgcGain reads that
    // field back as the request on its next step.
    if (rx.ctrlParams.agc.enable == 0) out.LNAstate = in.LNAstate;
    out.minGr = in.minGr;
    out.syncUpdate = in.syncUpdate;
    out.gainVals = in.gainVals;
}

// Checks, clamps and writes the gain held in rx, then reports it. skipCheck leaves out only the
// range check: the clamps and the refusal while an earlier update is pending still apply. Both
// refusals return before any stored value changes.
int32_t Protocol::programGain(bool skipCheck) {
    zovizid_api_GainT& gain = rx.tunerParams.gain;
    if (!skipCheck && !gainParamsValid(hwVersion, band, gain.gRdB, gain.minGr, gain.LNAstate)) {
        report("programGain", __LINE__, 0, "Tuner%d: parameter out of range (absolute gRdB=%d LNAstate=%d)",
               tuner, gain.gRdB, gain.LNAstate);
        return zovizid_api_OutOfRange;
    }
    if (gainPending) {
        report("programGain", __LINE__, 1, "Tuner%d: previous gain update not received (or timed out)",
               tuner);
        return zovizid_api_GainUpdateError;
    }
    // The minimum is applied last, so it wins over the cap of 59. With minGr 20, a request of 70
    // becomes 59 and one of 5 becomes 20.
    int32_t g = gain.gRdB > 59 ? 59 : gain.gRdB;
    if (g < gain.minGr) g = gain.minGr;
    const int32_t lna = limitLnaState(hwVersion, gain.LNAstate);
    const LnaTriple t = lnaTriple(hwVersion, band, lna);
    const int32_t code = gainCode(hwVersion, band, g, lna);

    gain.gRdB = g;
    if (rx.ctrlParams.agc.enable == 0) gain.LNAstate = static_cast<unsigned char>(lna);
    appliedGrDb = g;

    // One register word carries the gain and the DC settings, so the DC part is sent again from
    // appliedDc; leaving it out would write zeros there.
    const int32_t dcCal = appliedDc & 0xFF;
    const int32_t speedUp = appliedDc >> 8;
    // Code 0x1E with dcCal 3 and speedUp 0 gives 0x1 | 0x1E0 | 0xC000 = 0xC1E1. The fields stay
    // apart while code is below 0x400 and dcCal below 8.
    const int32_t word = 1 | code << 4 | dcCal << 14 | speedUp << 17;
    if (writeTunerWord(gain.syncUpdate == 1, word) != 0) {
        report("programGain", __LINE__, 0, "Tuner%d: register write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    if (isRsp1a()) {
        // The low five bits are kept, and in the second image only bit 1 changes, so the DAB notch
        // bit read by gainFigures survives a gain change.
        gpioRsp1a12 = static_cast<uint8_t>((gpioRsp1a12 & 0x1F) | attenuatorBits(t.lnaDb));
        gpioRsp1a13 =
            static_cast<uint8_t>(attenuatorFlag(t.lnaDb) ? (gpioRsp1a13 | 0x02) : (gpioRsp1a13 & ~0x02));
        if (writeRsp1aGpioGroup(false) != 0) {
            report("programGain", __LINE__, 0, "Tuner%d: GPIO write failed 0x%08X", tuner, 1u);
            return zovizid_api_HwError;
        }
    }
    lnaGrDb = totalGainReduction(hwVersion, band, g, lna);
    // Reached only after the writes have succeeded, so a failed attempt is not noted as sent.
    noteUpdateSent(common::rsp::kUpdateGain);

    const common::rsp::GainFigures f = gainFigures(g, gain.LNAstate);
    gain.gainVals = {f.current, f.maximum, f.minimum};
    copyGainToCaller();

    GainChange change;
    change.tuner = static_cast<uint32_t>(tuner);
    change.gRdB = static_cast<uint32_t>(g);
    // lnaGrDb holds the total, so taking g away leaves the LNA's share: a total of 55 with g at 37
    // reports 18.
    change.lnaGRdB = static_cast<uint32_t>(lnaGrDb - g);
    change.currGain = f.current;
    io->emitGainChange(change);
    return 0;
}

// Takes minGr, LNAstate and the AGC switch afresh from the caller's parameters, so changes made
// there count from this step on. The range check is skipped, which leaves programGain's clamps to
// bound gRdB.
int32_t Protocol::applyAgcGain(int32_t gRdB) {
    if (state == ProtocolState::kUninitialised) return zovizid_api_NotInitialised;
    if (rxParams != nullptr) {
        rx.tunerParams.gain.minGr = rxParams->tunerParams.gain.minGr;
        rx.tunerParams.gain.LNAstate = rxParams->tunerParams.gain.LNAstate;
        rx.ctrlParams.agc.enable = rxParams->ctrlParams.agc.enable;
    }
    const int32_t previous = rx.tunerParams.gain.gRdB;
    rx.tunerParams.gain.gRdB = gRdB;
    const int32_t rc = programGain(true);
    // A pending update means nothing was sent, so the stored gain goes back to the one before this
    // step.
    if (rc == zovizid_api_GainUpdateError) rx.tunerParams.gain.gRdB = previous;
    return rc;
}

int32_t Protocol::configureAgc() {
    // The lowest set point depends on the packet format: 384 samples give -60, 504 with ifType 0
    // give -48, and the rest, 504 with another ifType included, keep -72. A set point of -65
    // therefore passes at -72 but is refused at -60.
    int32_t limit = -72;
    if (streamFormat.samplesPerPacket == 384)
        limit = -60;
    else if (streamFormat.samplesPerPacket == 504 && rx.tunerParams.ifType == 0)
        limit = -48;
    const int32_t setPoint = rx.ctrlParams.agc.setPoint_dBfs;
    if (setPoint > 0 || setPoint < limit) {
        report("configureAgc", __LINE__, 0,
               "Tuner%d: setPoint_dBfs out of range for current sampling freq[%d:0], %d", tuner, limit,
               setPoint);
        return zovizid_api_OutOfRange;
    }
    // Marks the step from off to on, so it must be worked out before agcPrevious is overwritten. A
    // refused set point returns earlier and leaves the step to be seen by the next accepted call.
    agcJustEnabled = agcPrevious == 0 && rx.ctrlParams.agc.enable != 0;
    agcPrevious = rx.ctrlParams.agc.enable;
    agcConfigured = 1;
    return 0;
}

}  // namespace zovizid::device::rsp1a
