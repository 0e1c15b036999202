// Gain programming, the AGC's gain changes and the gain figures.
#include <cstdint>

#include "core/api/TunerRecord.h"
#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/common/rsp/ZudProtocol.h"

namespace zovizid::device::common::rsp {

void ZudProtocol::refreshGainFigures() {
    publishGain(appliedGrDb, false);
}

void ZudProtocol::publishGain(int32_t gRdB, bool wholeGain) {
    const GainFigures f = gainFigures(gRdB, rx.tunerParams.gain.LNAstate);
    rx.tunerParams.gain.gainVals = {f.current, f.maximum, f.minimum};
    if (wholeGain) {
        copyGainToCaller();
    } else if (rxParams != nullptr) {
        storeGainValues();
    }
    GainChange change;
    change.tuner = static_cast<uint32_t>(tuner);
    change.gRdB = static_cast<uint32_t>(gRdB);
    change.lnaGRdB = static_cast<uint32_t>(lnaGrDb - gRdB);
    change.currGain = f.current;
    io->emitGainChange(change);
}

void ZudProtocol::reportGainOutOfRange(int32_t gRdB, int32_t lnaState) {
    report("programGain", __LINE__, 0, "Tuner%d: parameter out of range (absolute gRdB=%d LNAstate=%d)", tuner,
           gRdB, lnaState);
}

void ZudProtocol::storeGainValues() {
    zovizid_api_GainValuesT& out = rxParams->tunerParams.gain.gainVals;
    const zovizid_api_GainValuesT& in = rx.tunerParams.gain.gainVals;
    storeShared(out.curr, in.curr);
    storeShared(out.max, in.max);
    storeShared(out.min, in.min);
}

// The record is the caller's, and the stream thread writes into it while the
// caller may be rewriting it for its next call: every field goes in as one
// atomic. From the stream thread, a field the caller owns is written only
// while it still holds what the driver last left there, so a value the
// caller stored since is not overwritten (and then lost at its next call).
void ZudProtocol::copyGainToCaller() {
    if (rxParams == nullptr) return;
    zovizid_api_GainT& out = rxParams->tunerParams.gain;
    const zovizid_api_GainT& in = rx.tunerParams.gain;
    const bool agcOn = rx.ctrlParams.agc.enable != 0;
    storeGainValues();
    if (callerGainBase == nullptr) {  // a call of the caller's, which waits for it
        storeShared(out.gRdB, in.gRdB);
        if (!agcOn) storeShared(out.LNAstate, in.LNAstate);
        storeShared(out.minGr, in.minGr);
        storeShared(out.syncUpdate, in.syncUpdate);
        return;
    }
    const zovizid_api_GainT& base = *callerGainBase;
    if (agcOn) {
        storeShared(out.gRdB, in.gRdB);  // the AGC's own
    } else {
        (void)replaceShared(out.gRdB, base.gRdB, in.gRdB);
        (void)replaceShared(out.LNAstate, base.LNAstate, in.LNAstate);
    }
    (void)replaceShared(out.minGr, base.minGr, in.minGr);
    (void)replaceShared(out.syncUpdate, base.syncUpdate, in.syncUpdate);
}

int32_t ZudProtocol::programGain(bool skipCheck) {
    zovizid_api_GainT& gain = rx.tunerParams.gain;
    if (!skipCheck &&
        !(gain.gRdB >= gain.minGr && gain.gRdB < 60 && gain.LNAstate <= lnaStateTop() &&
          lnaStateAllowed(gain.LNAstate))) {
        reportGainOutOfRange(gain.gRdB, gain.LNAstate);
        return zovizid_api_OutOfRange;
    }
    if (gainPending && gainOutstanding >= gainSlotLimit()) {
        report("programGain", __LINE__, 1, "Tuner%d: previous gain update not received (or timed out)",
               tuner);
        return zovizid_api_GainUpdateError;
    }
    int32_t g = gain.gRdB > 59 ? 59 : gain.gRdB;
    if (g < gain.minGr) g = gain.minGr;
    const int32_t lna = gain.LNAstate > lnaStateTop() ? lnaStateTop() : gain.LNAstate;
    const GainSetting setting = gainSetting(g, lna);
    const int32_t code = setting.code;

    gain.gRdB = g;
    if (rx.ctrlParams.agc.enable == 0) gain.LNAstate = static_cast<unsigned char>(lna);
    appliedGrDb = g;

    const int32_t dcCal = appliedDc & 0xFF;
    const int32_t speedUp = appliedDc >> 8;
    const int32_t word = 1 | code << 4 | dcCal << 14 | speedUp << 17;
    if (writeTunerWord(gain.syncUpdate == 1, word) != 0) {
        report("programGain", __LINE__, 0, "Tuner%d: register write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    if (writeGainGpio(lna) != 0) {
        report("programGain", __LINE__, 0, "Tuner%d: GPIO write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    lnaGrDb = setting.totalReduction;
    noteUpdateSent(common::rsp::kUpdateGain);
    publishGain(g, true);
    return 0;
}

int32_t ZudProtocol::applyAgcGain(int32_t gRdB) {
    if (state == ProtocolState::kUninitialised) return zovizid_api_NotInitialised;
    // The gain fields as the last call or write-back left them in the record.
    const zovizid_api_GainT base = rx.tunerParams.gain;
    if (rxParams != nullptr) {
        rx.tunerParams.gain.minGr = loadShared(rxParams->tunerParams.gain.minGr);
        rx.tunerParams.gain.LNAstate = loadShared(rxParams->tunerParams.gain.LNAstate);
        rx.ctrlParams.agc.enable = loadShared(rxParams->ctrlParams.agc.enable);
    }
    const int32_t previous = rx.tunerParams.gain.gRdB;
    rx.tunerParams.gain.gRdB = gRdB;
    callerGainBase = &base;
    const int32_t rc = programGain(true);
    callerGainBase = nullptr;
    if (rc == zovizid_api_GainUpdateError) rx.tunerParams.gain.gRdB = previous;
    return rc;
}

int32_t ZudProtocol::configureAgc() {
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
    agcJustEnabled = agcPrevious == 0 && rx.ctrlParams.agc.enable != 0;
    agcPrevious = rx.ctrlParams.agc.enable;
    agcConfigured = 1;
    return 0;
}

}  // namespace zovizid::device::common::rsp
