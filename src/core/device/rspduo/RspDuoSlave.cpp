// The slave side of an RSPduo in master mode: the other tuner started,
// updated and parked on its own channel through the master's bridge, and
// the master's stop deferred while the slave still receives.
#include "core/device/rspduo/RspDuoProtocol.h"

namespace zovizid::device::rspduo {

namespace {

constexpr uint32_t kShutDownWords[] = {0x73000, 0x14001, 0x201982, 0x3, 0x4, 0x289C05, 0x200016};
// The slave's updates begin at the gain limits: the device-level steps
// (rate, ppm, synchronous update, reset flags, other models' switches) are
// the master's. The gain reduction itself stays the slave's.
constexpr uint32_t kSlaveReasons = 0xFFFF0000u | common::rsp::kReasonGainReduction;

}  // namespace

int32_t Protocol::initSlave(zovizid_api_RxChannelParamsT* slaveRx) {
    if (state != common::rsp::ProtocolState::kStreaming) {
        masterStartPending = true;
        return zovizid_api_StartPending;
    }
    const zovizid_api_RxChannelParamsT r = slaveRx != nullptr ? *slaveRx : zovizid_api_RxChannelParamsT{};
    Channel s;
    s.rx = r;
    s.rxParams = slaveRx;
    s.tuner = static_cast<int32_t>(slaveTuner);
    swapChannel(s);
    int32_t rc = validateParams(dev, rx);
    if (rc == 0) {
        selectChannelBand();
        // The slave tuner joins the running bridge: no bridge set-up, no rate.
        if (writeRegister(0x09, 0x0E) != 0 || writeRegister(0x09, 0x28BB85) != 0) {
            report("initHardware", __LINE__, 2, "register 0x09 write failed 0x%08X", 1u);
            rc = zovizid_api_HwError;
        }
    }
    if (rc == 0) rc = programChannelTuner();
    if (rc == 0) {
        // The slave starts once its gain is taken, or after the same bound.
        waitForAck(common::rsp::kUpdateGain);
    }
    swapChannel(s);
    if (rc != 0) return rc;
    other = s;
    slaveInitialised = true;
    if (modeEvents != nullptr) modeEvents->emitModeChange(zovizid_api_SlaveInitialised, static_cast<uint32_t>(tuner));
    return 0;
}

int32_t Protocol::updateSlave(uint32_t reason, uint32_t ext1) {
    if (state == common::rsp::ProtocolState::kUninitialised) return zovizid_api_NotInitialised;
    if (!slaveInitialised) return zovizid_api_NotInitialised;
    swapChannel(other);
    const int32_t rc = update(static_cast<uint32_t>(tuner), reason & kSlaveReasons, ext1);
    swapChannel(other);
    return rc;
}

int32_t Protocol::uninitSlave() {
    if (!slaveInitialised) return zovizid_api_NotInitialised;
    const uint32_t t = slaveTuner;
    if (state != common::rsp::ProtocolState::kUninitialised) {
        tunerSelect(t);
        if (t == kTunerB) {
            features.duoGpio13 |= 0x01;
            writeDualGpio(true, 0x13, features.duoGpio13);
        } else {
            features.duoGpio12 |= 0x20;
            writeDualGpio(true, 0x12, features.duoGpio12);
        }
        parked = true;  // the words below are the slave tuner's
        for (uint32_t w : kShutDownWords) writeRegister(0x09, w);
        parked = false;
        selectedTuner = 0;
    }
    slaveInitialised = false;
    if (modeEvents != nullptr) modeEvents->emitModeChange(zovizid_api_SlaveUninitialised, static_cast<uint32_t>(tuner));
    io->emitOverloadCorrected(t);
    if (deferredClose) {
        // The master stopped while the slave received: its stop is due now.
        // Left as it was, the bridge, the master tuner and the bias-T stay on.
        deferredClose = false;
        if (state != common::rsp::ProtocolState::kUninitialised) {
            if (state == common::rsp::ProtocolState::kStreaming) stopReceive();
            switchBiasTOff();
            shutDownTuners();
            powerDown();
            state = common::rsp::ProtocolState::kUninitialised;
        }
        if (closeDeferred && interfaceSet) {
            setInterface(0);
            interfaceSet = false;
        }
        closeDeferred = false;
    }
    return 0;
}

bool Protocol::deferForSlave(bool fromClose) {
    if (!slaveInitialised) return false;
    deferredClose = true;
    closeDeferred = closeDeferred || fromClose;
    return true;
}

void Protocol::onMasterGone() {
    if (state != common::rsp::ProtocolState::kUninitialised) {
        if (!deferForSlave(true)) {
            if (state == common::rsp::ProtocolState::kStreaming) stopReceive();
            switchBiasTOff();
            shutDownTuners();
            powerDown();
            state = common::rsp::ProtocolState::kUninitialised;
        }
    }
    if (modeEvents != nullptr) modeEvents->emitModeChange(zovizid_api_MasterDllDisappeared, slaveTuner);
}

}  // namespace zovizid::device::rspduo
