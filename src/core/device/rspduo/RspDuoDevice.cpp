#include "core/device/rspduo/RspDuoDevice.h"

#include <cstring>

namespace zovizid::device {

namespace {

uint32_t modeOf(zovizid_api_RspDuoModeT mode) {
    switch (mode) {
        case zovizid_api_RspDuoMode_Dual_Tuner: return rspduo::kModeDual;
        case zovizid_api_RspDuoMode_Master: return rspduo::kModeMaster;
        case zovizid_api_RspDuoMode_Slave: return rspduo::kModeSlave;
        default: return rspduo::kModeSingle;
    }
}

}  // namespace

RspDuoDevice::RspDuoDevice(const DeviceDeps& deps)
    : CommonRspDevice(deps, kHwVersion), mode_(modeOf(deps.rspDuoMode)), duoSampleFreqGiven_(deps.rspDuoSampleFreq) {
    protocol.configure(mode_, static_cast<uint32_t>(deps.tuner), deps.rspDuoSampleFreq);
    // Single-tuner and master mode stream the active tuner's record.
    if (deps.params.present() && !dual() && deps.tuner == zovizid_api_Tuner_B) {
        activeRx = deps.params.rxB;
        protocol.setActiveTuner(rspduo::kTunerB, activeRx);
    }
    streamB_.channelSelect = 2;
    streamB_.ackMasks = &masksB_;
    streamB_.dc.blockTracking = deps.blockDcTracking;
}

RspDuoDevice::~RspDuoDevice() = default;

void RspDuoDevice::fillDefaultParams(const ParamBlocks& blocks) {
    defaultDeviceParams(blocks, static_cast<zovizid_api_RspDuoModeT>(deps.rspDuoMode), false, duoSampleFreqGiven_);
}

zovizid_api_ErrT RspDuoDevice::init() {
    // Both tuners are programmed alike in dual-tuner mode: tuner B's record
    // is tuner A's.
    if (dual() && deps.params.present()) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        if (protocol.state == ProtocolState::kUninitialised) *deps.params.rxB = *deps.params.rxA;
    }
    return CommonRspDevice::init();
}

void RspDuoDevice::setActiveTuner(int tuner) {
    std::lock_guard<std::mutex> lock(deviceMutex);
    const bool b = tuner == zovizid_api_Tuner_B;
    activeRx = deps.params.present() ? (b ? deps.params.rxB : deps.params.rxA) : nullptr;
    protocol.setActiveTuner(b ? rspduo::kTunerB : rspduo::kTunerA, activeRx);
}

void RspDuoDevice::setDuoSampleFreq(double hz) {
    std::lock_guard<std::mutex> lock(deviceMutex);
    protocol.setDuoSampleFreq(hz);
}

double RspDuoDevice::duoSampleFreq() {
    std::lock_guard<std::mutex> lock(deviceMutex);
    return protocol.duoSampleFreq;
}

// ---- Tuner B's stream in dual-tuner mode -----------------------------------------

void RspDuoDevice::mirrorSettings() {
    streamB_.applySettings(stream.settings());
    streamB_.agcMode = 0;  // the tuners share one gain, which tuner A's AGC sets
    streamB_.samplesPerPacket = stream.samplesPerPacket;
}

void RspDuoDevice::onStreamSetUp() {
    haveB_ = dual();
    if (!haveB_) return;
    mirrorSettings();
    streamB_.fsHz = stream.fsHz;
    streamB_.reset(protocol.streamFormat.fsMHz);
    streamB_.applyPendingReset();
    streamB_.setDecimation();
    streamB_.restart = true;
    if (scratchIB_.empty()) {
        scratchIB_.assign(kScratchSamples, 0);
        scratchQB_.assign(kScratchSamples, 0);
    }
}

void RspDuoDevice::afterStreamConfig(uint64_t changes) {
    if (!haveB_) return;
    auto flag = [changes](common::rsp::StreamChange c) { return (changes & c) != 0; };
    mirrorSettings();
    if (flag(common::rsp::kChangeStreamRestarted)) {
        streamB_.fsHz = stream.fsHz;
        streamB_.restart = true;
        streamB_.forceFsChanged = true;
    }
    if (flag(common::rsp::kChangeIf)) streamB_.configure(protocol.streamFormat.fsMHz);
    if (flag(common::rsp::kChangeDecimation)) streamB_.setDecimation();
    if (flag(common::rsp::kChangeDcIq)) streamB_.applyPendingReset();
}

void RspDuoDevice::processSecondTuner(const uint8_t* packets, uint32_t count, StreamBuffers& buffers,
                                      const dsp::BlockResult& first) {
    if (!haveB_) return;
    // The header toggles were matched once, by tuner A's processor; tuner B's
    // takes the same acknowledgements packet for packet.
    masksB_.gain = first.grChanged;
    masksB_.gainReport = first.grChanged;
    masksB_.rf = first.rfChanged;
    masksB_.fs = first.fsChanged;
    streamB_.outputBlockSize();
    dsp::MemoryPacketSource source(packets, count);
    dsp::IqPlanes planes;
    const bool sinkPlanes = buffers.iB != nullptr && buffers.qB != nullptr;
    planes.i = sinkPlanes ? buffers.iB : scratchIB_.data();
    planes.q = sinkPlanes ? buffers.qB : scratchQB_.data();
    planes.capacityI = sinkPlanes ? buffers.capacityIB : scratchIB_.size();
    planes.capacityQ = sinkPlanes ? buffers.capacityQB : scratchQB_.size();
    resultB_ = dsp::BlockResult{};
    streamB_.processPackets(source, planes, resultB_, nullptr);
    // An acknowledged rate change reaches both tuners.
    if (first.fsChanged != 0) streamB_.fsHz = stream.fsHz;
    if (resultB_.dcDisabled) {
        ErrorReport r;
        r.file = kDeviceSourceFile;
        r.function = "duoStreamOnce";
        r.line = __LINE__;
        r.message = "DCoffset not enabled";
        r.kind = 3;
        reportError(r);
    }
    deliverB_ = sinkPlanes;
    ++secondBlocks_;
}

bool RspDuoDevice::commitBlock(StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& params, int reset) {
    // Without tuner B planes in the sink's set, tuner A alone.
    if (!deliverB_) return false;
    deliverB_ = false;
    zovizid_api_StreamCbParamsT paramsB;
    std::memcpy(&paramsB, &resultB_, sizeof paramsB);
    deps.sink->commitDualBuffers(buffers, params, paramsB, reset);
    return true;
}

}  // namespace zovizid::device

template class zovizid::device::common::CommonRspDevice<zovizid::device::rspduo::Protocol>;
