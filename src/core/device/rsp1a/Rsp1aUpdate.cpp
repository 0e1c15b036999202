// The update as a table of steps, and the RSP1A's GPIO switches.
#include <cstdint>
#include <cstring>
#include <span>

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/rsp1a/Rsp1aGain.h"
#include "core/device/rsp1a/Rsp1aProtocol.h"

namespace zovizid::device::rsp1a {

namespace {

using common::rsp::kGainProgrammingFailed;

// An active-low bit of a GPIO image: cleared when the switch is on.
uint8_t withActiveLow(uint8_t image, uint8_t bit, bool on) {
    return static_cast<uint8_t>(on ? (image & ~bit) : (image | bit));
}

int32_t readInt32(const uint8_t* bytes) {
    int32_t v = 0;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

}  // namespace

// ---- The RSP1A's switches (expander register 0x13) ---------------------------

int32_t Protocol::writeRsp1aSwitch(const char* function, uint8_t bit, bool on, bool write) {
    gpioRsp1a13 = withActiveLow(gpioRsp1a13, bit, on);
    if (write && writeGpio(0x13, gpioRsp1a13) != 0) {
        report(function, __LINE__, 0, "GPIO write failed 0x%08X", 1u);
        return zovizid_api_HwError;
    }
    return 0;
}

int32_t Protocol::rsp1aBiasT(bool write, bool forceOff) {
    const bool on = !forceOff && rx.rsp1aTunerParams.biasTEnable == 1;
    return writeRsp1aSwitch("rsp1aBiasT", 0x10, on, write);
}

int32_t Protocol::rsp1aDabNotch(bool write) {
    return writeRsp1aSwitch("rsp1aDabNotch", 0x01, dev.rsp1aParams.rfDabNotchEnable == 1, write);
}

int32_t Protocol::rsp1aBroadcastNotch(bool write) {
    return writeRsp1aSwitch("rsp1aBroadcastNotch", 0x04, dev.rsp1aParams.rfNotchEnable == 1, write);
}

int32_t Protocol::rsp1aRfTest(bool write) {
    // The source select (0x20) is active-high, unlike the test switch itself.
    const bool otherSource = readInt32(rfTest + 4) != 0;
    gpioRsp1a13 = static_cast<uint8_t>(otherSource ? (gpioRsp1a13 | 0x20) : (gpioRsp1a13 & ~0x20));
    return writeRsp1aSwitch("rsp1aRfTest", 0x08, readInt32(rfTest) == 1, write);
}

// ---- Update steps ------------------------------------------------------------

namespace {

using Step = common::rsp::UpdateStep<Protocol>;

// The steps, one per reason bit; each returns 0 or the update's result.
int32_t sampleRate(Protocol& p, UpdatePass& u) { return p.sampleRateStep(u); }
int32_t ppm(Protocol& p, UpdatePass&) { return p.programRfAndSampleRate(); }
int32_t syncUpdate(Protocol& p, UpdatePass&) { return p.programSyncUpdate(); }
int32_t resetFlags(Protocol& p, UpdatePass&) {
    p.resetUpdateFlags();
    return 0;
}
int32_t biasT(Protocol& p, UpdatePass&) { return p.rsp1aBiasT(true, false); }
int32_t broadcastNotch(Protocol& p, UpdatePass&) { return p.rsp1aBroadcastNotch(true); }
int32_t dabNotch(Protocol& p, UpdatePass&) { return p.rsp1aDabNotch(true); }
// The gain itself is programmed after all the steps.
int32_t gainReduction(Protocol&, UpdatePass&) { return 0; }
int32_t gainLimits(Protocol& p, UpdatePass&) { return p.gainLimitsStep(); }
int32_t rf(Protocol& p, UpdatePass& u) { return p.rfStep(u); }
int32_t bandwidth(Protocol& p, UpdatePass&) {
    p.refreshIfOutput();
    return p.reselectBand(true);
}
int32_t ifType(Protocol& p, UpdatePass&) {
    p.refreshIfOutput();
    return p.reselectBand(false);
}
int32_t tunerDc(Protocol& p, UpdatePass&) { return p.applyTunerDc(); }
int32_t loMode(Protocol& p, UpdatePass&) { return p.loModeStep(); }
int32_t dcIq(Protocol& p, UpdatePass&) {
    p.takeDcIqSettings();
    return 0;
}
int32_t decimation(Protocol& p, UpdatePass&) {
    p.decimationShift = p.programDecimationShift();
    p.decimationChanged = 1;
    return 0;
}
int32_t agc(Protocol& p, UpdatePass&) { return p.configureAgc(); }
int32_t overloadAck(Protocol& p, UpdatePass&) {
    p.overloadAcked = 1;
    return 0;
}

bool rsp1aOnly(const Protocol& p) { return p.isRsp1a(); }

// In the order the receiver needs them: the rate first (it may restart the
// stream and ask for the IF step), the band steps before the tuner settings
// that depend on the band, the gain after all of them.
constexpr Step kSteps[] = {
    // reason bit, step, failure text, gain after, models
    {kReasonFs, sampleRate, {"sample rate"}, false},
    {kReasonPpm, ppm, {"frequency correction"}, false},
    {kReasonSyncUpdate, syncUpdate, {"synchronous update"}, false},
    {kReasonResetFlags, resetFlags, {}, false},
    {kReasonRsp1aBiasT, biasT, {"bias-T control"}, false, rsp1aOnly},
    {kReasonRsp1aBroadcastNotch, broadcastNotch, {"broadcast notch"}, false, rsp1aOnly},
    {kReasonRsp1aDabNotch, dabNotch, {"DAB notch"}, true, rsp1aOnly},
    {kReasonGainReduction, gainReduction, {}, true},
    {kReasonGainLimits, gainLimits, {"gain limits"}, false},
    {kReasonRf, rf, {"RF programming"}, false},
    {kReasonBandwidth, bandwidth, {"RF frequency hardware update"}, true},
    {kReasonIfType, ifType, {"RF frequency hardware update"}, true},
    {kReasonTunerDc, tunerDc, {"tuner DC offset"}, false},
    {kReasonLoMode, loMode, {"LO mode"}, false},
    {kReasonDcIq, dcIq, {}, false},
    {kReasonDecimation, decimation, {}, false},
    {kReasonAgc, agc, {"AGC control"}, false},
    {kReasonOverloadAck, overloadAck, {}, false},
};

// Reason bits whose own step programs the band again after an IF change.
constexpr uint32_t kReprogramsBand = kReasonRsp2AmPort | kReasonLoMode | kReasonRspDuoAmPort;

}  // namespace

int32_t Protocol::sampleRateStep(UpdatePass& pass) {
    const double previousIfHz = ifHz;
    const double fsHz = dev.fsFreq.fsHz;
    StreamFormat next;
    int32_t clock[2] = {};
    // The new rate is checked in full before the stream is touched: a refused
    // rate must leave the receiver streaming as it was, at the rate in force.
    const bool rateOk =
        fsHz >= 2000000.0 && fsHz <= 10000000.0 &&
        common::rsp::streamFormatForRate(rx.tunerParams.ifType != 0, bulkMode(), next, fsHz) == 0;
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

int32_t Protocol::rfStep(UpdatePass& pass) {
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

int32_t Protocol::gainLimitsStep() {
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

int32_t Protocol::loModeStep() {
    const int32_t rc = applyLoMode();
    if (rc != 0) return rc;
    // The band's failures name their own steps: LO mode is not what failed.
    return reselectBand(false);
}

void Protocol::resetUpdateFlags() {
    abandonPendingUpdates();
    if (devParams != nullptr) {
        devParams->resetFlags.resetGainUpdate = 0;
        devParams->resetFlags.resetRfUpdate = 0;
        devParams->resetFlags.resetFsUpdate = 0;
    }
}

void Protocol::takeDcIqSettings() {
    if (rx.ctrlParams.dcOffset.IQenable) rx.ctrlParams.dcOffset.DCenable = rx.ctrlParams.dcOffset.IQenable;
    dcIqChanged = 1;
}

// ---- Update -----------------------------------------------------------------

int32_t Protocol::adoptBand(const BandRecord& selected, bool bwOnly) {
    band = selected;
    loState = selected.loHz;
    if (selected.reinit) bandReinit = true;
    const int32_t rc = programBand(bwOnly);
    if (rc != 0) failedStep = {"RF frequency hardware update"};
    return rc;
}

int32_t Protocol::reselectBand(bool bwOnly) {
    BandRecord selected;
    if (selectBand(selected) != 0) {
        failedStep = {"RF frequency state update"};
        return zovizid_api_OutOfRange;
    }
    return adoptBand(selected, bwOnly);
}

int32_t Protocol::update(uint32_t tunerArg, uint32_t reason, uint32_t ext1) {
    if (state == ProtocolState::kUninitialised) return zovizid_api_NotInitialised;
    tuner = static_cast<int32_t>(tunerArg);
    failedStep = {};
    refreshRxParams();
    if (reason == 0 && ext1 == 0) return 0;
    UpdatePass pass;
    pass.previousFsHz = dev.fsFreq.fsHz;
    refreshDevParams();

    // Only this model's own bits act: another model's switch bit (the RSP2's
    // bias-T, say) would otherwise write this receiver's expander, and on the
    // RSP1A that switches DC onto the antenna. The extension bits are all
    // other models'.
    const std::span<const Step> steps(kSteps);
    pass.reason = reason & common::rsp::reasonsActedOn(*this, steps);
    const int32_t rc = common::rsp::runUpdateSteps(*this, steps, pass, failedStep);
    if (rc != 0) return rc;
    return pass.gainAfter ? gainAfterUpdate() : 0;
}

int32_t Protocol::gainAfterUpdate() {
    const zovizid_api_GainT& gain = rx.tunerParams.gain;
    if (rx.ctrlParams.agc.enable != 0) {
        // The AGC starts its next step from this value: checked as Init checks it.
        if (gain.gRdB < 0 || gain.gRdB < gain.minGr || gain.gRdB > 59) {
            report("update", __LINE__, 0, "Tuner%d: parameter out of range (absolute gRdB=%d LNAstate=%d)", tuner,
                   gain.gRdB, gain.LNAstate);
            failedStep = kGainProgrammingFailed;
            return zovizid_api_OutOfRange;
        }
        if (!lnaStateValid(hwVersion, band, gain.LNAstate)) {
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

int32_t Protocol::internalUpdate(uint32_t flags) {
    if (state == ProtocolState::kUninitialised) return zovizid_api_NotInitialised;
    if (flags == 0) return 0;
    if (internalParams != nullptr) std::memcpy(rfTest, internalParams, sizeof rfTest);
    // The RSPduo's RF test is not this receiver's to switch.
    if ((flags & common::rsp::kInternalRsp1aRfTest) && isRsp1a()) return rsp1aRfTest(true);
    return 0;
}

}  // namespace zovizid::device::rsp1a
