// Update dispatch and the RSP1A's GPIO switches.
#include <cstdint>
#include <cstring>

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/rsp1a/Rsp1aGain.h"
#include "core/device/rsp1a/Rsp1aProtocol.h"

namespace zovizid::device::rsp1a {

namespace {

// Reason bits that belong to every RSP1 and RSP1A.
constexpr uint32_t kCommonReasons = 0x1 | 0x2 | 0x4 | 0x8 | 0x8000 | 0x10000 | 0x20000 | 0x40000 | 0x80000 |
                                    0x100000 | 0x200000 | 0x400000 | 0x800000 | 0x1000000 | 0x2000000 |
                                    0x4000000;
// The RSP1A's own switches: bias-T, broadcast notch, DAB notch.
constexpr uint32_t kRsp1aReasons = 0x10 | 0x20 | 0x40;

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

// ---- Sample rate ------------------------------------------------------------

int32_t Protocol::sampleRateStep(uint32_t& reason) {
    const double previousIfHz = ifHz;
    const double fsHz = dev.fsFreq.fsHz;
    StreamFormat next;
    int32_t clock[2] = {};
    // The new rate is checked in full before the stream is touched: a refused
    // rate must leave the receiver streaming as it was.
    const bool rateOk =
        fsHz >= 2000000.0 && fsHz <= 10000000.0 &&
        common::rsp::streamFormatForRate(rx.tunerParams.ifType != 0, bulkMode(), next, fsHz) == 0;
    if (!rateOk) {
        report("update", __LINE__, 0, "fsMHz out of range %.3f", fsHz / 1e6);
        failedStep = "sample-rate state update";
        return zovizid_api_OutOfRange;
    }
    const bool sameStream = next.samplesPerPacket == streamFormat.samplesPerPacket &&
                            next.clockSelect == streamFormat.clockSelect;
    const int32_t divider = sameStream ? streamFormat.clockDivider : next.clockDivider;
    if (common::rsp::adcClockWord(divider, next.clockSelect, dev.fsFreq.reCal, clock, fsHz, dev.ppm) != 0) {
        report("update", __LINE__, 1, "requested invalid IntVal");
        failedStep = "sample-rate state update";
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
            failedStep = "sample rate";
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
            failedStep = "sample-rate hardware update";
            return zovizid_api_HwError;
        }
        const int32_t rc = programSampleRateWhenAcked();
        if (rc != 0) {
            failedStep = "sample rate";
            return rc;
        }
        streamRestarted = 1;
        start(true);
        reason |= kReasonGainReduction;
    }
    if (ifHz != previousIfHz && (reason & (0x100 | 0x200000 | 0x10000000)) == 0) reason |= kReasonIfType;
    return 0;
}

// ---- Update -----------------------------------------------------------------

int32_t Protocol::adoptBand(const BandRecord& selected, bool bwOnly) {
    band = selected;
    loState = selected.loHz;
    if (selected.reinit) bandReinit = true;
    const int32_t rc = programBand(bwOnly);
    if (rc != 0) failedStep = "RF frequency hardware update";
    return rc;
}

int32_t Protocol::reselectBand(bool bwOnly) {
    BandRecord selected;
    if (selectBand(selected) != 0) {
        failedStep = "RF frequency state update";
        return zovizid_api_OutOfRange;
    }
    return adoptBand(selected, bwOnly);
}

int32_t Protocol::update(uint32_t tunerArg, uint32_t reason, uint32_t ext1) {
    if (state == kStateUninitialised) return zovizid_api_NotInitialised;
    tuner = static_cast<int32_t>(tunerArg);
    failedStep = nullptr;
    refreshRxParams();
    if (reason == 0 && ext1 == 0) return 0;
    const double previousFsHz = dev.fsFreq.fsHz;
    refreshDevParams();

    // Only this model's own bits act: another model's switch bit (the RSP2's
    // bias-T, say) would otherwise write this receiver's expander, and on the
    // RSP1A that switches DC onto the antenna. The extension bits are all
    // other models'.
    reason &= kCommonReasons | (isRsp1a() ? kRsp1aReasons : 0u);
    bool gainAfter = (reason & kReasonGainReduction) != 0;
    int32_t rc = 0;

    if (reason & kReasonFs) {
        rc = sampleRateStep(reason);
        if (rc != 0) {
            if (failedStep != nullptr && std::strcmp(failedStep, "sample-rate state update") == 0) {
                dev.fsFreq.fsHz = previousFsHz;
            }
            return rc;
        }
        gainAfter = gainAfter || (reason & kReasonGainReduction) != 0;
    }
    if (reason & kReasonPpm) {
        rc = programRfAndSampleRate();
        if (rc != 0) {
            failedStep = "frequency correction";
            return rc;
        }
    }
    if (reason & kReasonSyncUpdate) {
        rc = programSyncUpdate();
        if (rc != 0) {
            failedStep = "synchronous update";
            return rc;
        }
    }
    if (reason & kReasonResetFlags) {
        abandonPendingUpdates();
        if (devParams != nullptr) {
            devParams->resetFlags.resetGainUpdate = 0;
            devParams->resetFlags.resetRfUpdate = 0;
            devParams->resetFlags.resetFsUpdate = 0;
        }
    }
    if (reason & kReasonRsp1aBiasT) {
        rc = rsp1aBiasT(true, false);
        if (rc != 0) {
            failedStep = "bias-T control";
            return rc;
        }
    }
    if (reason & kReasonRsp1aBroadcastNotch) {
        rc = rsp1aBroadcastNotch(true);
        if (rc != 0) {
            failedStep = "broadcast notch";
            return rc;
        }
    }
    if (reason & kReasonRsp1aDabNotch) {
        rc = rsp1aDabNotch(true);
        if (rc != 0) {
            failedStep = "DAB notch";
            return rc;
        }
        gainAfter = true;
    }
    if (reason & kReasonGainLimits) {
        const int32_t minGr = rx.tunerParams.gain.minGr;
        if (rx.ctrlParams.agc.enable != 0 || minGr != 0) {
            if (minGr == 0) {
                report("update", __LINE__, 1, "Tuner%d: called while AGC enabled", tuner);
                failedStep = "gain limits";
                return zovizid_api_NotEnabled;
            }
            if (minGr != 20) {
                report("update", __LINE__, 0, "Tuner%d: parameter out of range[%d or %d] (minGr=%d)", tuner,
                       0, 20, minGr);
                failedStep = "gain limits";
                return zovizid_api_OutOfRange;
            }
        }
    }
    if (reason & kReasonRf) {
        refreshIfOutput();
        BandRecord scratch;
        if (selectBand(scratch) != 0) {
            failedStep = "RF frequency state update";
            return zovizid_api_OutOfRange;
        }
        if (common::rsp::rfStateEqual(scratch, band)) {
            rfReport = true;
            rc = programRfWhenAcked();
            if (rc != 0) {
                rfReport = false;
                failedStep = "RF programming";
                return rc;
            }
        } else {
            rfReport = true;
            rc = adoptBand(scratch, false);
            if (rc != 0) {
                rfReport = false;
                return rc;
            }
            gainAfter = true;
        }
    }
    const uint32_t bandSteps[] = {kReasonBandwidth, kReasonIfType};
    for (uint32_t step : bandSteps) {
        if ((reason & step) == 0) continue;
        refreshIfOutput();
        rc = reselectBand(step == kReasonBandwidth);
        if (rc != 0) return rc;
        gainAfter = true;
    }
    if (reason & kReasonTunerDc) {
        rc = applyTunerDc();
        if (rc != 0) {
            failedStep = "tuner DC offset";
            return rc;
        }
    }
    if (reason & kReasonLoMode) {
        rc = applyLoMode();
        if (rc != 0) {
            failedStep = "LO mode";
            return rc;
        }
        rc = reselectBand(false);
        if (rc != 0) return rc;
    }
    if (reason & kReasonDcIq) {
        if (rx.ctrlParams.dcOffset.IQenable)
            rx.ctrlParams.dcOffset.DCenable = rx.ctrlParams.dcOffset.IQenable;
        dcIqChanged = 1;
    }
    if (reason & kReasonDecimation) {
        decimationShift = programDecimationShift();
        decimationChanged = 1;
    }
    if (reason & kReasonAgc) {
        rc = configureAgc();
        if (rc != 0) {
            failedStep = "AGC control";
            return rc;
        }
    }
    if (reason & kReasonOverloadAck) overloadAcked = 1;

    if (!gainAfter) return 0;

    const zovizid_api_GainT& gain = rx.tunerParams.gain;
    if (rx.ctrlParams.agc.enable != 0) {
        if (!lnaStateValid(hwVersion, band, gain.LNAstate)) {
            report("update", __LINE__, 0, "Tuner%d: LNAstate out of range LNAstate=%d", tuner, gain.LNAstate);
            failedStep = "gain programming";
            return zovizid_api_OutOfRange;
        }
        if (gain.syncUpdate > 1) {
            report("update", __LINE__, 0, "Tuner%d: Gain syncUpdate out of range (%d:%d) = %d", tuner, 0, 1,
                   gain.syncUpdate);
            failedStep = "gain programming";
            return zovizid_api_OutOfRange;
        }
        // The AGC picks the new settings up at its next step.
        agcJustEnabled = 1;
        agcRearmed = 1;
        return 0;
    }
    gainReport = true;
    waitForAck(common::rsp::kUpdateGain);
    rc = programGain(false);
    if (rc != 0) {
        gainReport = false;
        failedStep = "gain programming";
    }
    return rc;
}

int32_t Protocol::internalUpdate(uint32_t flags) {
    if (state == kStateUninitialised) return zovizid_api_NotInitialised;
    if (flags == 0) return 0;
    if (internalParams != nullptr) std::memcpy(rfTest, internalParams, sizeof rfTest);
    // Bit 1 is the RSPduo's RF test: not this receiver's to switch.
    if ((flags & 1) && isRsp1a()) return rsp1aRfTest(true);
    return 0;
}

}  // namespace zovizid::device::rsp1a
