// The update as one table of steps for every model of the family: the
// core's rows and each model's feature rows, in the order the receiver needs.
#include <cstdint>
#include <cstring>
#include <span>

#include "core/api/TunerRecord.h"
#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/ZudProtocol.h"

namespace zovizid::device::common::rsp {

namespace {

using Step = UpdateStep<ZudProtocol>;

// The rows' steps; each returns 0 or the update's result.
int32_t sampleRate(ZudProtocol& p, UpdatePass& u) { return p.sampleRateStep(u); }
int32_t ppm(ZudProtocol& p, UpdatePass&) { return p.programRfAndSampleRate(); }
int32_t syncUpdate(ZudProtocol& p, UpdatePass&) { return p.programSyncUpdate(); }
int32_t resetFlags(ZudProtocol& p, UpdatePass&) {
    p.resetUpdateFlags();
    return 0;
}
// The gain itself is programmed after all the steps.
int32_t gainReduction(ZudProtocol&, UpdatePass&) { return 0; }
int32_t gainLimits(ZudProtocol& p, UpdatePass&) { return p.gainLimitsStep(); }
int32_t rf(ZudProtocol& p, UpdatePass& u) { return p.rfStep(u); }
int32_t bandwidth(ZudProtocol& p, UpdatePass&) {
    p.refreshIfOutput();
    return p.reselectBand(true);
}
int32_t ifType(ZudProtocol& p, UpdatePass&) {
    p.refreshIfOutput();
    return p.reselectBand(false);
}
int32_t tunerDc(ZudProtocol& p, UpdatePass&) { return p.applyTunerDc(); }
int32_t loMode(ZudProtocol& p, UpdatePass&) { return p.loModeStep(); }
int32_t dcIq(ZudProtocol& p, UpdatePass&) {
    p.takeDcIqSettings();
    return 0;
}
int32_t decimation(ZudProtocol& p, UpdatePass&) {
    p.decimationShift = p.programDecimationShift();
    p.decimationChanged = 1;
    return 0;
}
int32_t agc(ZudProtocol& p, UpdatePass&) { return p.configureAgc(); }
int32_t overloadAck(ZudProtocol& p, UpdatePass&) {
    p.overloadAcked = 1;
    return 0;
}

// The feature controls' rows.
int32_t rsp1aBiasT(ZudProtocol& p, UpdatePass&) { return p.features.rsp1aBiasT(true, false); }
int32_t rsp1aBroadcastNotch(ZudProtocol& p, UpdatePass&) { return p.features.rsp1aBroadcastNotch(true); }
int32_t rsp1aDabNotch(ZudProtocol& p, UpdatePass&) { return p.features.rsp1aDabNotch(true); }
int32_t rsp1bBiasT(ZudProtocol& p, UpdatePass&) { return p.features.rsp1bBiasT(true, false); }
int32_t rsp1bBroadcastNotch(ZudProtocol& p, UpdatePass&) { return p.features.rsp1bBroadcastNotch(true); }
int32_t rsp1bDabNotch(ZudProtocol& p, UpdatePass&) { return p.features.rsp1bDabNotch(true); }
int32_t rsp2BiasT(ZudProtocol& p, UpdatePass&) { return p.features.rsp2BiasT(true, false); }
int32_t rsp2AmPort(ZudProtocol& p, UpdatePass&) {
    const int32_t rc = p.features.rsp2AmPort();
    if (rc != 0) return rc;
    return p.programBandInFull();
}
int32_t rsp2Antenna(ZudProtocol& p, UpdatePass&) { return p.features.rsp2Antenna(true); }
int32_t rsp2RfNotch(ZudProtocol& p, UpdatePass&) { return p.features.rsp2RfNotch(true); }
int32_t rsp2ExtRef(ZudProtocol& p, UpdatePass&) { return p.features.rsp2ExtRef(true); }
int32_t rspDuoExtRef(ZudProtocol& p, UpdatePass&) { return p.features.rspDuoExtRef(true); }
int32_t rspDuoBiasT(ZudProtocol& p, UpdatePass& u) {
    if (u.tuner == 2) return p.features.rspDuoBiasT(true, false);
    p.failedStep = {"bias-T control: wrong tuner", FailureLine::kStepOnly};
    return zovizid_api_InvalidParam;
}
// The RSPduo's AM port is tuner 1's; a successful switch ends the update.
int32_t rspDuoAmPort(ZudProtocol& p, UpdatePass& u) {
    const int32_t port = p.rx.rspDuoTunerParams.tuner1AmPortSel;
    if (u.tuner == 2 || static_cast<uint32_t>(port) > 1) {
        p.report("update", __LINE__, 0, "port out of range[0:1] %d or wrong tuner %d", port,
                 static_cast<int32_t>(u.tuner));
        return zovizid_api_OutOfRange;
    }
    const int32_t rc = p.programBandInFull();
    if (rc == 0) u.finished = true;
    return rc;
}
// The slave's reset flags are the two bytes after its DAB notch in the caller's record.
int32_t rspDuoResetSlaveFlags(ZudProtocol& p, UpdatePass& u) { return p.resetSlaveFlags(u.tuner); }
int32_t rspDuoTuner1AmNotch(ZudProtocol& p, UpdatePass& u) {
    return p.features.rspDuoTuner1AmNotch(u.tuner, true);
}
int32_t rspDuoBroadcastNotch(ZudProtocol& p, UpdatePass& u) {
    return p.features.rspDuoBroadcastNotch(u.tuner, true);
}
int32_t rspDuoDabNotch(ZudProtocol& p, UpdatePass& u) { return p.features.rspDuoDabNotch(u.tuner, true); }

// The RSPdx's switches: each one asked for runs, in order, so one failing
// switch does not keep the others from the hardware; the first failure is
// the update's result and names its own step. (Taking the last one's result
// instead would report a failed bias-T write as success.)
struct RspDxSwitch {
    uint32_t bit;
    int32_t (*run)(ZudProtocol& p);
    const char* step;
};

constexpr RspDxSwitch kRspDxSwitches[] = {
    {kExt1RspDxBiasT, [](ZudProtocol& p) { return p.features.rspDxBiasT(true, false); }, "bias-T control"},
    {kExt1RspDxAntenna, [](ZudProtocol& p) { return p.features.rspDxAntenna(true); }, "antenna control"},
    {kExt1RspDxBroadcastNotch, [](ZudProtocol& p) { return p.features.rspDxBroadcastNotch(true); },
     "broadcast notch"},
    {kExt1RspDxDabNotch, [](ZudProtocol& p) { return p.features.rspDxDabNotch(); }, "DAB notch"},
    {kExt1RspDxHdrBandwidth,
     [](ZudProtocol& p) {
         if (p.rx.rspDxTunerParams.hdrBw > 3) p.rx.rspDxTunerParams.hdrBw = 3;
         return 0;
     },
     "HDR bandwidth"},
};

int32_t rspDxGroup(ZudProtocol& p, UpdatePass& u) {
    int32_t first = 0;
    for (const RspDxSwitch& s : kRspDxSwitches) {
        if ((u.ext1 & s.bit) == 0) continue;
        const int32_t rc = s.run(p);
        if (rc != 0 && first == 0) {
            first = rc;
            p.failedStep = {s.step};
        }
    }
    // The antenna, the DAB notch and the HDR bandwidth change the gain figures.
    if (first == 0 && (u.ext1 & (kExt1RspDxAntenna | kExt1RspDxDabNotch | kExt1RspDxHdrBandwidth)) != 0) {
        u.gainAfter = true;
    }
    return first;
}

// HDR allowed or not: the band plan is chosen again for the RF, as an RF
// change does; with the RF step in the same update that step covers it.
int32_t rspDxHdrEnable(ZudProtocol& p, UpdatePass& u) {
    if (u.reason & kReasonRf) return 0;
    return p.rfStep(u);
}

template <uint8_t Models>
bool forModels(const ZudProtocol& p) {
    return (p.modelBit() & Models) != 0;
}

constexpr auto kRsp1a = forModels<kModelRsp1a>;
constexpr auto kRsp1b = forModels<kModelRsp1b>;
constexpr auto kRsp2 = forModels<kModelRsp2>;
constexpr auto kRspDuo = forModels<kModelRspDuo>;
constexpr auto kRspDx = forModels<kModelRspDx>;
constexpr uint32_t kRspDxGroup = kExt1RspDxBiasT | kExt1RspDxAntenna | kExt1RspDxBroadcastNotch |
                                 kExt1RspDxDabNotch | kExt1RspDxHdrBandwidth;

// In the order the receiver needs them: the rate first (it may restart the
// stream and ask for the IF step), the switches, the band steps before the
// tuner settings that depend on the band, the gain after all of them. A row
// with a model acts only for that model: another model's switch bit would
// write this receiver's expander, and on most models that can put DC on the
// antenna input.
constexpr Step kSteps[] = {
    // reason bit, step, failure text, gain after, models, extension bits
    {kReasonFs, sampleRate, {"sample rate"}, false},
    {kReasonPpm, ppm, {"frequency correction"}, false},
    {kReasonSyncUpdate, syncUpdate, {"synchronous update"}, false},
    {kReasonResetFlags, resetFlags, {}, false},
    {kReasonRsp1aBiasT, rsp1aBiasT, {"bias-T control"}, false, kRsp1a},
    {kReasonRsp1aBiasT, rsp1bBiasT, {"bias-T control"}, false, kRsp1b},
    {kReasonRsp1aBroadcastNotch, rsp1aBroadcastNotch, {"broadcast notch"}, false, kRsp1a},
    {kReasonRsp1aBroadcastNotch, rsp1bBroadcastNotch, {"broadcast notch"}, false, kRsp1b},
    {kReasonRsp1aDabNotch, rsp1aDabNotch, {"DAB notch"}, true, kRsp1a},
    {kReasonRsp1aDabNotch, rsp1bDabNotch, {"DAB notch"}, true, kRsp1b},
    {kReasonRsp2BiasT, rsp2BiasT, {"bias-T control"}, false, kRsp2},
    {kReasonRsp2AmPort, rsp2AmPort, {"AM port select"}, true, kRsp2},
    {kReasonRsp2Antenna, rsp2Antenna, {"antenna control"}, false, kRsp2},
    {kReasonRsp2RfNotch, rsp2RfNotch, {"RF notch"}, false, kRsp2},
    {kReasonRsp2ExtRef, rsp2ExtRef, {"external reference control"}, false, kRsp2},
    {kReasonRspDuoExtRef, rspDuoExtRef, {"external reference control"}, false, kRspDuo},
    {0, rspDxGroup, {}, false, kRspDx, kRspDxGroup},
    {kReasonGainReduction, gainReduction, {}, true},
    {kReasonGainLimits, gainLimits, {"gain limits"}, false},
    {kReasonRf, rf, {"RF programming"}, false},
    {0, rspDxHdrEnable, {"RF programming"}, false, kRspDx, kExt1RspDxHdrEnable},
    {kReasonBandwidth, bandwidth, {"RF frequency hardware update"}, true},
    {kReasonIfType, ifType, {"RF frequency hardware update"}, true},
    {kReasonTunerDc, tunerDc, {"tuner DC offset"}, false},
    {kReasonLoMode, loMode, {"LO mode"}, false},
    {kReasonDcIq, dcIq, {}, false},
    {kReasonDecimation, decimation, {}, false},
    {kReasonAgc, agc, {"AGC control"}, false},
    {kReasonOverloadAck, overloadAck, {}, false},
    {kReasonRspDuoBiasT, rspDuoBiasT, {"bias-T control"}, false, kRspDuo},
    {kReasonRspDuoAmPort, rspDuoAmPort, {"AM port select"}, false, kRspDuo},
    {kReasonRspDuoTuner1AmNotch, rspDuoTuner1AmNotch, {"tuner 1 AM notch"}, false, kRspDuo},
    {kReasonRspDuoBroadcastNotch, rspDuoBroadcastNotch, {"broadcast notch"}, false, kRspDuo},
    {kReasonRspDuoDabNotch, rspDuoDabNotch, {"DAB notch"}, true, kRspDuo},
    {0, rspDuoResetSlaveFlags, {"slave update flags reset"}, false, kRspDuo, kExt1RspDuoResetSlaveFlags},
};

// Reason bits whose own step programs the band again after an IF change.
constexpr uint32_t kReprogramsBand = kReasonRsp2AmPort | kReasonLoMode | kReasonRspDuoAmPort;

}  // namespace

int32_t ZudProtocol::programBandInFull() {
    refreshIfOutput();
    return reselectBand(false);
}

int32_t ZudProtocol::sampleRateStep(UpdatePass& pass) {
    if (const int32_t refused = refuseSampleRateChange(); refused != 0) {
        failedStep = {"sample-rate state update"};
        dev.fsFreq.fsHz = pass.previousFsHz;
        return refused;
    }
    const double previousIfHz = ifHz;
    const double fsHz = dev.fsFreq.fsHz;
    StreamFormat next;
    int32_t clock[2] = {};
    // The new rate is checked in full before the stream is touched: a refused
    // rate must leave the receiver streaming as it was, at the rate in force.
    const bool rateOk =
        fsHz >= 2000000.0 && fsHz <= 10000000.0 &&
        common::rsp::streamFormatForRate(lowIfStream(), bulkMode(), next, fsHz) == 0;
    if (!rateOk) {
        report("update", __LINE__, 0, "fsMHz out of range %.3f", fsHz / 1e6);
        failedStep = {"sample-rate state update"};
        dev.fsFreq.fsHz = pass.previousFsHz;
        return zovizid_api_OutOfRange;
    }
    const bool sameStream = next.samplesPerPacket == streamFormat.samplesPerPacket &&
                            next.clockSelect == streamFormat.clockSelect;
    const int32_t divider = sameStream ? streamFormat.clockDivider : next.clockDivider;
    if (common::rsp::adcClockWord(divider, next.clockSelect, dev.fsFreq.reCal, clock, fsHz, dev.ppm) != 0) {
        report("update", __LINE__, 1, "requested invalid IntVal");
        failedStep = {"sample-rate state update"};
        dev.fsFreq.fsHz = pass.previousFsHz;
        return zovizid_api_OutOfRange;
    }
    if (sameStream) {
        streamFormat.fsMHz = next.fsMHz;
        streamFormat.syncLimit = next.syncLimit;
        refreshIfOutput();
        fsReport = true;
        const int32_t rc = programSampleRateWhenAcked();
        if (rc != 0) {
            fsReport = false;
            return rc;
        }
    } else {
        stopReceive();
        writeRegister(0x03, 0x011300);
        streamFormat = next;
        if (devParams != nullptr) devParams->samplesPerPkt = static_cast<uint32_t>(next.samplesPerPacket);
        setInterface(streamFormat.packetFormat);
        interfaceSet = true;
        refreshIfOutput();
        fsReport = true;
        if (writeRegister(0x07, static_cast<uint32_t>(streamFormat.formatCode)) != 0) {
            fsReport = false;
            failedStep = {"sample-rate hardware update"};
            return zovizid_api_HwError;
        }
        const int32_t rc = programSampleRateWhenAcked();
        if (rc != 0) return rc;
        streamRestarted = 1;
        start(true);
        pass.gainAfter = true;
    }
    if (ifHz != previousIfHz && (pass.reason & kReprogramsBand) == 0) pass.reason |= kReasonIfType;
    return 0;
}

int32_t ZudProtocol::rfStep(UpdatePass& pass) {
    refreshIfOutput();
    BandRecord scratch;
    if (selectBand(scratch) != 0) {
        failedStep = {"RF frequency state update"};
        return zovizid_api_OutOfRange;
    }
    rfReport = true;
    if (common::rsp::rfStateEqual(scratch, band)) {
        const int32_t rc = programRfWhenAcked();
        if (rc != 0) rfReport = false;
        return rc;
    }
    const int32_t rc = adoptBand(scratch, false);
    if (rc != 0) {
        rfReport = false;
        return rc;
    }
    pass.gainAfter = true;
    return 0;
}

int32_t ZudProtocol::gainLimitsStep() {
    const int32_t minGr = rx.tunerParams.gain.minGr;
    if (rx.ctrlParams.agc.enable == 0 && minGr == 0) return 0;
    if (minGr == 0) {
        report("update", __LINE__, 1, "Tuner%d: called while AGC enabled", tuner);
        return zovizid_api_NotEnabled;
    }
    if (minGr != 20) {
        report("update", __LINE__, 0, "Tuner%d: parameter out of range[%d or %d] (minGr=%d)", tuner, 0, 20,
               minGr);
        return zovizid_api_OutOfRange;
    }
    return 0;
}

int32_t ZudProtocol::loModeStep() {
    const int32_t rc = applyLoMode();
    if (rc != 0) return rc;
    // The band's failures name their own steps: LO mode is not what failed.
    return reselectBand(false);
}

void ZudProtocol::resetUpdateFlags() {
    abandonPendingUpdates();
    if (devParams != nullptr) {
        devParams->resetFlags.resetGainUpdate = 0;
        devParams->resetFlags.resetRfUpdate = 0;
        devParams->resetFlags.resetFsUpdate = 0;
    }
}

void ZudProtocol::takeDcIqSettings() {
    if (rx.ctrlParams.dcOffset.IQenable) rx.ctrlParams.dcOffset.DCenable = rx.ctrlParams.dcOffset.IQenable;
    dcIqChanged = 1;
}

// ---- Update -----------------------------------------------------------------

int32_t ZudProtocol::adoptBand(const BandRecord& selected, bool bwOnly) {
    band = selected;
    loState = selected.loHz;
    if (selected.reinit) bandReinit = true;
    const int32_t rc = programBand(bwOnly);
    if (rc != 0) failedStep = {"RF frequency hardware update"};
    return rc;
}

int32_t ZudProtocol::reselectBand(bool bwOnly) {
    BandRecord selected;
    if (selectBand(selected) != 0) {
        failedStep = {"RF frequency state update"};
        return zovizid_api_OutOfRange;
    }
    return adoptBand(selected, bwOnly);
}

int32_t ZudProtocol::refusedUpdate(uint32_t tunerArg, uint32_t reason, uint32_t ext1) {
    if (state == ProtocolState::kUninitialised || (reason == 0 && ext1 == 0)) return 0;
    const std::span<const Step> steps(kSteps);
    tuner = updateTuner(tunerArg);
    const zovizid_api_DevParamsT d = devParams != nullptr ? *devParams : dev;
    const zovizid_api_RxChannelParamsT r = rxParams != nullptr ? loadTunerRecord(*rxParams) : rx;
    return validateUpdatedFields(d, r, reason & reasonsActedOn(*this, steps), ext1 & ext1ActedOn(*this, steps));
}

int32_t ZudProtocol::update(uint32_t tunerArg, uint32_t reason, uint32_t ext1) {
    if (state == ProtocolState::kUninitialised) return zovizid_api_NotInitialised;
    tuner = updateTuner(tunerArg);
    failedStep = {};
    refreshRxParams();
    if (reason == 0 && ext1 == 0) return 0;
    UpdatePass pass;
    pass.previousFsHz = dev.fsFreq.fsHz;
    refreshDevParams();

    // Only this model's own bits act: another model's switch bit (the RSP2's
    // bias-T, say) would otherwise write this receiver's expander, and on the
    // RSP1A that switches DC onto the antenna.
    const std::span<const Step> steps(kSteps);
    pass.reason = reason & reasonsActedOn(*this, steps);
    pass.ext1 = ext1 & ext1ActedOn(*this, steps);
    pass.tuner = tunerArg;
    const int32_t rc = common::rsp::runUpdateSteps(*this, steps, pass, failedStep);
    if (rc != 0 || pass.finished) return rc;
    return pass.gainAfter ? gainAfterUpdate() : 0;
}

int32_t ZudProtocol::gainAfterUpdate() {
    const zovizid_api_GainT& gain = rx.tunerParams.gain;
    if (gainFollowsAgc()) {
        // The AGC starts its next step from this value: checked as Init checks it.
        if (gain.gRdB < 0 || gain.gRdB < gain.minGr || gain.gRdB > 59) {
            report("update", __LINE__, 0, "Tuner%d: parameter out of range (absolute gRdB=%d LNAstate=%d)", tuner,
                   gain.gRdB, gain.LNAstate);
            failedStep = kGainProgrammingFailed;
            return zovizid_api_OutOfRange;
        }
        if (gain.LNAstate > lnaStateTop() || !lnaStateAllowed(gain.LNAstate)) {
            report("update", __LINE__, 0, "Tuner%d: LNAstate out of range LNAstate=%d", tuner, gain.LNAstate);
            failedStep = kGainProgrammingFailed;
            return zovizid_api_OutOfRange;
        }
        if (gain.syncUpdate > 1) {
            report("update", __LINE__, 0, "Tuner%d: Gain syncUpdate out of range (%d:%d) = %d", tuner, 0, 1,
                   gain.syncUpdate);
            failedStep = kGainProgrammingFailed;
            return zovizid_api_OutOfRange;
        }
        // The AGC picks the new settings up at its next step.
        agcJustEnabled = 1;
        agcRearmed = 1;
        return 0;
    }
    gainReport = true;
    waitForAck(common::rsp::kUpdateGain);
    const int32_t rc = programGain(false);
    if (rc != 0) {
        gainReport = false;
        failedStep = kGainProgrammingFailed;
    }
    return rc;
}

int32_t ZudProtocol::internalUpdate(uint32_t flags) {
    if (state == ProtocolState::kUninitialised) return zovizid_api_NotInitialised;
    if (flags == 0) return 0;
    if (internalParams != nullptr) std::memcpy(rfTest, internalParams, sizeof rfTest);
    // Another model's RF test is not this receiver's to switch.
    flags &= internalFlagsActedOn();
    if (flags & kInternalRsp1aRfTest) return features.rsp1aRfTest(true);
    if (flags & kInternalRspDuoRfTest) return features.rspDuoRfTest(true);
    return 0;
}

}  // namespace zovizid::device::common::rsp
