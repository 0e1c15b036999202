/*
 * Runs a device with two tuners, either both for one client or shared between a master and a
 * slave. Packets carry both tuners: the base class processes its own half in stream, and this
 * class processes the other in streamB_ with separate AGC and overload state. The protocol works
 * on one channel at a time and parks the other, so the helpers for the second tuner first ask
 * which of them is in. Control calls take the device lock, and a block goes through preparation,
 * second-tuner processing and then delivery to the sinks. The second stream must be set up before
 * its AGC, which reads the stream's packet size.
 */
#include "core/device/rspduo/RspDuoDevice.h"

#include <cstring>

namespace zovizid::device {

namespace {

// A mode that is not listed, including one that was not set, counts as single tuner.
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
    // The mode is configured before anything else is done with the protocol, as the record
    // bindings below depend on it.
    protocol.configure(mode_, static_cast<uint32_t>(deps.tuner), deps.rspDuoSampleFreq);
    protocol.modeEvents = &modeEvents_;
    if (deps.params.present() && dual()) protocol.bindSecondRecord(deps.params.rxB);
    // Single-tuner and master mode stream the active tuner's record.
    if (deps.params.present() && !dual() && deps.tuner == zovizid_api_Tuner_B) {
        activeRx = deps.params.rxB;
        protocol.setActiveTuner(rspduo::kTunerB, activeRx);
    }
    streamB_.channelSelect = 2;
    streamB_.dc.blockTracking = deps.blockDcTracking;
    // Both streams share one hand-off object: the first stream gives through it and the second
    // takes. They hold its address, so this device must stay where it was built.
    stream.giveQWords = &handOff_;
    streamB_.takeQWords = &handOff_;
    overloadB_.repeatPeriod = 1000;
}

RspDuoDevice::~RspDuoDevice() = default;

void RspDuoDevice::fillDefaultParams(const ParamBlocks& blocks) {
    defaultDeviceParams(blocks, static_cast<zovizid_api_RspDuoModeT>(deps.rspDuoMode), false, duoSampleFreqGiven_);
}

zovizid_api_ErrT RspDuoDevice::init() {
    // The base start runs before the lock is taken here, and a failure returns with the pending
    // slave start still noted for a later attempt.
    const zovizid_api_ErrT r = CommonRspDevice::init();
    if (r != zovizid_api_Success) return r;
    std::lock_guard<std::mutex> lock(deviceMutex);
    // A new start makes the master's sink a receiver again after an earlier deferred stop.
    masterDetached_ = false;
    if (protocol.masterStartPending) {
        // A slave asked to start before the master streamed: it may now. The
        // event goes out as the slave's attach events do, with the lock held
        // (the event sink never takes it).
        protocol.masterStartPending = false;
        emitMode(zovizid_api_MasterInitialised, protocol.slaveTuner);
    }
    return r;
}

// With a slave still receiving, the hardware keeps running and the caller gets a pending result
// instead of success. Otherwise the inner scope releases the lock before the base class does the
// real stop.
zovizid_api_ErrT RspDuoDevice::uninit() {
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        if (protocol.deferForSlave(false)) {
            // The slave still receives through this bridge: the stop waits for
            // it, and the master's sink gets nothing more from now on.
            masterDetached_ = true;
            // Held until the return, so the block in progress ends before the caller is told that
            // its part is over.
            const std::unique_lock<std::mutex> runEnd = lockForRunEnd("uninit");
            return zovizid_api_StopPending;
        }
    }
    return CommonRspDevice::uninit();
}

// The same deferral as in uninit, but the protocol is told that the master is closing. With no
// return value, the caller isn't told that the close was put off.
void RspDuoDevice::close() {
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        if (protocol.deferForSlave(true)) {
            masterDetached_ = true;
            const std::unique_lock<std::mutex> runEnd = lockForRunEnd("close");
            return;
        }
    }
    CommonRspDevice::close();
}

// The cast lets callers pass the event's kind as a plain number. It takes no lock itself: the
// callers in this class already hold it.
void RspDuoDevice::emitMode(uint32_t kind, uint32_t tuner) {
    zovizid_api_EventParamsT params{};
    params.rspDuoModeParams.modeChangeType = static_cast<zovizid_api_RspDuoModeCbEventIdT>(kind);
    emitEvent(zovizid_api_RspDuoModeChange, tuner, params);
}

// ---- The slave side ------------------------------------------------------------

zovizid_api_ErrT RspDuoDevice::initSlave() {
    // A unique_lock, because runProtocol works with it and because it must be released before the
    // sink is called.
    std::unique_lock<std::mutex> lock(deviceMutex);
    // Stays null when the slave brought no parameters, and the protocol is then started without a
    // record for it.
    zovizid_api_RxChannelParamsT* slaveRx = nullptr;
    if (deps.slaveParams.present())
        slaveRx = protocol.slaveTuner == rspduo::kTunerB ? deps.slaveParams.rxB : deps.slaveParams.rxA;
    const int32_t r = runProtocol(lock, [&] { return protocol.initSlave(slaveRx); });
    // Not a failure: the request stays noted in the protocol, and init sends the event when the
    // master starts. No second stream is set up yet, so the slave has to call again after that
    // event.
    if (r == zovizid_api_StartPending) {
        if (deps.logger != nullptr) {
            deps.logger->log(3, "initSlave", "Tuner%d: master channel not initialised - start pending master signal",
                             static_cast<int>(protocol.slaveTuner));
        }
        return zovizid_api_StartPending;
    }
    if (r != 0) return static_cast<zovizid_api_ErrT>(r);
    // This order is needed: the AGC's set-point floor is worked out from the packet size that the
    // stream set-up copies in.
    setUpSecondStream();
    setUpSecondAgc();
    // Its first block begins its stream: nothing of it came before to reset.
    slaveFirstBlock_ = true;
    // The sink hears of the start with the lock released, so it may call back into the device.
    lock.unlock();
    if (deps.slaveSink != nullptr) deps.slaveSink->onStreamStart();
    return zovizid_api_Success;
}

zovizid_api_ErrT RspDuoDevice::uninitSlave() {
    std::unique_lock<std::mutex> lock(deviceMutex);
    const int32_t r = runProtocol(lock, [&] { return protocol.uninitSlave(); });
    // The slave's sink gets no block of its run once this returns.
    const std::unique_lock<std::mutex> runEnd = lockForRunEnd("uninitSlave");
    if (!dual()) haveB_ = false;
    // If the slave's stop leaves the protocol uninitialised, the run has to be ended here, since
    // the base class's uninit is not called on this path.
    if (protocol.state == ProtocolState::kUninitialised) running = false;
    return static_cast<zovizid_api_ErrT>(r);
}

zovizid_api_ErrT RspDuoDevice::updateSlave(int tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1) {
    std::unique_lock<std::mutex> lock(deviceMutex);
    if (protocol.state == ProtocolState::kUninitialised) {
        if (deps.logger != nullptr) deps.logger->log(3, "updateSlave", "Wrong state: Uninitialised");
        return zovizid_api_NotInitialised;
    }
    // The protocol's result is kept while the stream is refreshed: even a failed update may have
    // changed some settings before it stopped.
    const int32_t r = runProtocol(lock, [&] { return protocol.updateSlave(reasonForUpdate, reasonForUpdateExt1); });
    logUpdateFailure(tuner, r);
    refreshSecondStream(0);
    return static_cast<zovizid_api_ErrT>(r);
}

void RspDuoDevice::slaveAttached() {
    std::lock_guard<std::mutex> lock(deviceMutex);
    emitMode(zovizid_api_SlaveAttached, static_cast<uint32_t>(protocol.tuner));
}

// The event names the master's tuner, not the slave's. When the slave vanished without a proper
// stop, a second event follows the ordinary one, so a client that handles detaching alone still
// sees it.
void RspDuoDevice::slaveDetached(int gone) {
    std::lock_guard<std::mutex> lock(deviceMutex);
    emitMode(zovizid_api_SlaveDetached, static_cast<uint32_t>(protocol.tuner));
    if (gone) emitMode(zovizid_api_SlaveDllDisappeared, static_cast<uint32_t>(protocol.tuner));
}

void RspDuoDevice::closeSlave() {
    std::unique_lock<std::mutex> lock(deviceMutex);
    // The protocol call returns nothing, so the lambda supplies the result that runProtocol passes
    // on.
    runProtocol(lock, [&] {
        protocol.onMasterGone();
        return 0;
    });
    // From here on the master's blocks are abandoned in commitBlock.
    masterDetached_ = true;
    const std::unique_lock<std::mutex> runEnd = lockForRunEnd("closeSlave");
    if (protocol.state == ProtocolState::kUninitialised) running = false;
}

bool RspDuoDevice::isSlaveInitialised() {
    std::lock_guard<std::mutex> lock(deviceMutex);
    return protocol.slaveInitialised;
}

// Any value other than tuner B selects tuner A. The record pointer and the protocol change under
// one lock, so a block cannot see the new tuner with the old record.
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

// ---- The second tuner's stream -----------------------------------------------------

const zovizid_api_RxChannelParamsT& RspDuoDevice::secondRx() const {
    return protocol.otherChannelIn() ? protocol.rx : protocol.otherChannel().rx;
}

int32_t RspDuoDevice::secondIfKHz() const {
    return protocol.otherChannelIn() ? protocol.ifKHz : protocol.otherChannel().ifKHz;
}

// A negative value means that no gain has been applied yet, and callers then keep or choose
// another figure.
int32_t RspDuoDevice::secondAppliedGrDb() const {
    return protocol.otherChannelIn() ? protocol.appliedGrDb : protocol.otherChannel().appliedGrDb;
}

// Prefers the caller's own record, which the caller may be changing at the same time, so fields
// must be read with loadShared. Without one it gives the protocol's copy, so the result is not
// null.
const zovizid_api_RxChannelParamsT* RspDuoDevice::secondRecord() const {
    const zovizid_api_RxChannelParamsT* record =
        protocol.otherChannelIn() ? protocol.rxParams : protocol.otherChannel().rxParams;
    return record != nullptr ? record : &secondRx();
}

// The settings of the second channel, except that the protocol's IF replaces the one in the
// parameters when the tuners are shared.
dsp::StreamSettings RspDuoDevice::secondSettings() const {
    dsp::StreamSettings s = common::streamSettingsOf(secondRx(), streamB_.adsbMode);
    // In master and slave mode both tuners run at the mode's fixed low IF.
    if (rspduo::masterOrSlave(mode_)) s.ifKHz = static_cast<uint32_t>(secondIfKHz());
    return s;
}

// Depends on streamB_.samplesPerPacket, so it has no proper value before setUpSecondStream.
int32_t RspDuoDevice::secondSetPointFloor() const {
    return dsp::fullScaleDb(static_cast<int32_t>(streamB_.samplesPerPacket), kHwVersion, static_cast<int32_t>(mode_),
                            secondRx().tunerParams.ifType);
}

// Copies the packet size and rate from the first stream, which must therefore be configured
// already. The reset and the decimation then work from those values. haveB_ is set last, once
// everything it announces is ready.
void RspDuoDevice::setUpSecondStream() {
    streamB_.applySettings(secondSettings());
    // Tuner B rides in the packets' second half; in master mode the slave's
    // tuner in the half the master's does not use.
    streamB_.channelSelect = dual() || protocol.slaveTuner == rspduo::kTunerB ? 2 : 0;
    streamB_.samplesPerPacket = stream.samplesPerPacket;
    streamB_.fsHz = stream.fsHz;
    streamB_.reset(protocol.streamFormat.fsMHz);
    streamB_.applyPendingReset();
    streamB_.setDecimation();
    // Marks the next block as the start of a new stream.
    streamB_.restart = true;
    // Allocated at the first set-up and kept for later ones. The buffers take the samples when no
    // sink offers planes, so power and AGC go on working.
    if (scratchIB_.empty()) {
        scratchIB_.assign(kScratchSamples, 0);
        scratchQB_.assign(kScratchSamples, 0);
    }
    // What its channel's start changed is in the set-up already.
    if (!protocol.otherChannelIn()) (void)protocol.takeOtherChanges();
    haveB_ = true;
}

// Takes the changes from wherever the second channel is and applies them along with the extra
// bits. Taking them also clears them, which is why it returns early when there is no second
// stream: nothing is used up for nobody.
void RspDuoDevice::refreshSecondStream(uint64_t extra) {
    if (!haveB_) return;
    const uint64_t own = protocol.otherChannelIn() ? protocol.takeStreamChanges() : protocol.takeOtherChanges();
    streamB_.applySettings(secondSettings());
    agcB_.params = common::copyAgcParams(secondRx());
    applyStreamChanges(own | extra, streamB_, agcB_, overloadB_, secondSetPointFloor());
}

// The counterpart of the choice in refreshSecondStream. Between them, a change goes to the stream
// it belongs to whichever channel is in.
uint64_t RspDuoDevice::takeOwnStreamChanges() {
    // While the second tuner's channel is in, what the protocol holds is its.
    return protocol.otherChannelIn() ? protocol.takeDeviceChanges() : protocol.takeStreamChanges();
}

void RspDuoDevice::onStreamSetUp() {
    // Cleared first, so that the early returns below leave no second stream from an earlier run.
    haveB_ = false;
    if (rspduo::masterOrSlave(mode_)) {
        // Both tuners ride in one packet: the master's is its half, at the mode's fixed IF.
        stream.channelSelect = protocol.tuner == static_cast<int32_t>(rspduo::kTunerB) ? 2 : 0;
        stream.ifKHz = static_cast<uint32_t>(protocol.ifKHz);
        stream.configure(protocol.streamFormat.fsMHz);
        // With no slave yet there is nothing to feed; initSlave sets up the second stream when one
        // starts.
        if (!protocol.slaveInitialised) return;
    } else if (!dual()) {
        return;
    }
    setUpSecondStream();
    setUpSecondAgc();
}

void RspDuoDevice::afterStreamConfig(uint64_t changes) {
    // Puts the fixed IF back if the settings just applied have moved the stream away from it, and
    // reconfigures only on a difference.
    if (rspduo::masterOrSlave(mode_) && stream.ifKHz != static_cast<uint32_t>(protocol.ifKHz)) {
        stream.ifKHz = static_cast<uint32_t>(protocol.ifKHz);
        stream.configure(protocol.streamFormat.fsMHz);
    }
    // Both tuners run at every rate.
    refreshSecondStream(changes & common::rsp::kChangeStreamRestarted);
}

dsp::IqPlanes RspDuoDevice::dualPlanesB(const StreamBuffers& buffers) {
    dsp::IqPlanes planes;
    const bool sinkPlanes = buffers.iB != nullptr && buffers.qB != nullptr;
    planes.i = sinkPlanes ? buffers.iB : scratchIB_.data();
    planes.q = sinkPlanes ? buffers.qB : scratchQB_.data();
    planes.capacityI = sinkPlanes ? buffers.capacityIB : scratchIB_.size();
    planes.capacityQ = sinkPlanes ? buffers.capacityQB : scratchQB_.size();
    return planes;
}

void RspDuoDevice::beforeStreamBlock(StreamBuffers& buffers) {
    // Cleared before the test, so no pointer into an earlier block's buffers survives when the
    // second stream is off.
    handOff_ = dsp::QWordsHandOff{};
    if (!haveB_ || !dual()) return;
    const dsp::IqPlanes planes = dualPlanesB(buffers);
    handOff_.plane = planes.i;
    // The capacity goes with the plane, so the first stream knows how far it may write.
    handOff_.capacity = planes.capacityI;
}

// Decodes the second tuner from the same packets as the first. The samples land in the dual sink's
// planes, the slave's buffers or scratch, and the gain control runs in all three cases. Nothing is
// delivered here: the method leaves flags and results that commitBlock and deliverSlave pick up.
void RspDuoDevice::processSecondTuner(const uint8_t* packets, uint32_t count, StreamBuffers& buffers,
                                      const dsp::BlockResult& first) {
    (void)first;
    if (!haveB_) return;
    streamB_.outputBlockSize();
    dsp::MemoryPacketSource source(packets, count);
    dsp::IqPlanes planes;
    bool sinkPlanes = false;
    if (dual()) {
        planes = dualPlanesB(buffers);
        sinkPlanes = buffers.iB != nullptr && buffers.qB != nullptr;
    } else {
        // The slave's tuner goes to the slave's sink, whose buffers are taken
        // without waiting: the block is on the device lock.
        slaveFilled_ = false;
        // The zero wait means that a slave with no free buffers loses this block rather than
        // holding up the master's.
        slaveAcquired_ = protocol.slaveInitialised && deps.slaveSink != nullptr &&
                         deps.slaveSink->acquireBuffers(slaveBuffers_, 0);
        sinkPlanes = slaveAcquired_;
        planes.i = sinkPlanes ? slaveBuffers_.i : scratchIB_.data();
        planes.q = sinkPlanes ? slaveBuffers_.q : scratchQB_.data();
        planes.capacityI = sinkPlanes ? slaveBuffers_.capacityI : scratchIB_.size();
        planes.capacityQ = sinkPlanes ? slaveBuffers_.capacityQ : scratchQB_.size();
    }
    resultB_ = dsp::BlockResult{};
    const int32_t g = secondAppliedGrDb();
    // A negative value leaves the previous gain in place, so the AGC does not start from a reading
    // that isn't there.
    if (g >= 0) currentGrB_ = g;
    streamB_.adsbMode =
        common::knownAdsbMode(loadShared(secondRecord()->ctrlParams.adsbMode), streamB_.adsbMode);
    const auto spp = static_cast<int32_t>(streamB_.samplesPerPacket);
    // Set before the packets are processed, because the AGC steps run from the hooks inside that
    // call.
    agcB_.setSampleRate(spp, static_cast<int32_t>(count), streamB_.fsHz);
    streamB_.processPackets(source, planes, resultB_, &hooksB_);
    afterTunerBlock(streamB_, agcB_, spp, count, resultB_, kDeviceSourceFile, "duoStreamOnce", __LINE__);
    if (dual()) {
        deliverB_ = sinkPlanes;
    } else if (slaveAcquired_) {
        // Copies the leading part of the result, so dsp::BlockResult must begin with the same
        // layout as the callback parameters.
        std::memcpy(&slaveParams_, &resultB_, sizeof slaveParams_);
        // The first block hides its restart mark, and later restarts are passed on. The flag is
        // cleared when a block is really filled, so a lost first block does not use it up.
        slaveReset_ = slaveFirstBlock_ ? 0 : static_cast<int>(resultB_.restart);
        slaveFirstBlock_ = false;
        slaveFilled_ = true;
    }
    // A plain count that orders no other data, so relaxed is enough.
    secondBlocks_.fetch_add(1, std::memory_order_relaxed);
}

// Gives acquired buffers back exactly once, committed or abandoned. The acquired flag is cleared
// first, so a second call for the same block does nothing.
void RspDuoDevice::deliverSlave() {
    if (!slaveAcquired_) return;
    slaveAcquired_ = false;
    if (slaveFilled_) {
        deps.slaveSink->commitBuffers(slaveBuffers_, slaveParams_, slaveReset_);
    } else {
        deps.slaveSink->abandonBuffers(slaveBuffers_);
    }
    slaveFilled_ = false;
}

// The slave's half is delivered even when the master's block is not, since its buffers would
// otherwise stay taken.
void RspDuoDevice::blockUndelivered() { deliverSlave(); }

// Takes a copy for commitBlock, so that a stop arriving between processing and delivery does not
// change how this block is handled.
void RspDuoDevice::afterStreamBlock() { masterDetachedAtBlock_ = masterDetached_; }

// ---- The second tuner's power and AGC ------------------------------------------------

uint32_t RspDuoDevice::secondTuner() const { return dual() ? rspduo::kTunerB : protocol.slaveTuner; }

// Stores the power that agcStep uses later and raises an event when the overload state changes.
// Most blocks report no transition and end at the return.
void RspDuoDevice::SecondHooks::measurePower(dsp::StreamProcessor& p, const dsp::StreamBlock& block) {
    int32_t transition = dsp::OverloadDetector::kNothing;
    dsp::OverloadContext context;
    context.agcMode = static_cast<int32_t>(p.agcMode);
    context.lastGr = owner->agcB_.lastGr;
    owner->lastPowerB_ = owner->overloadB_.measure(block.i, block.q, block.count, block.realOnly, context, &transition);
    if (transition == dsp::OverloadDetector::kNothing) return;
    zovizid_api_EventParamsT params{};
    params.powerOverloadParams.powerOverloadChangeType =
        transition == 0 ? zovizid_api_Overload_Detected : zovizid_api_Overload_Corrected;
    owner->emitEvent(zovizid_api_PowerOverloadChange, owner->secondTuner(), params);
}

void RspDuoDevice::SecondHooks::agcStep(dsp::StreamProcessor& p, const dsp::StreamBlock&) {
    RspDuoDevice& d = *owner;
    // Also skips while an earlier gain change is in flight, since the power measured then may not
    // show its effect and a second step would go too far.
    if (d.agcB_.params.enable == 0 || d.agcB_.changeInFlight || d.agcSuspended()) return;
    // The caller may be rewriting its record: read field by field.
    const zovizid_api_RxChannelParamsT* rx = d.secondRecord();
    dsp::AgcContext context;
    // Uses the gain last applied, not the one in the record, which the AGC's own changes have left
    // behind.
    context.gr = d.currentGrB_;
    context.lna = loadShared(rx->tunerParams.gain.LNAstate);
    context.minGr = loadShared(rx->tunerParams.gain.minGr);
    const dsp::AgcStep s = d.agcB_.step(context, d.lastPowerB_);
    if (!s.changed) return;
    // Set just around the call, so the reporting wish belongs to this gain change and not to a
    // later one.
    d.agcGainPending = s.report;
    // The value -1 means nothing was applied, and it remains if the call below is refused.
    int32_t applied = -1;
    const int32_t r = d.applySecondAgcGain(s.newGr, applied);
    d.agcGainPending = false;
    d.agcB_.setApplied(r, applied, context.lna);
    if (applied >= 0) d.currentGrB_ = applied;
    // Holds further steps only after a gain change that succeeded; a failed one can be tried
    // again.
    if (r == 0) p.agcHold = true;
}

// Swaps the second channel in, applies the gain and swaps back. Meanwhile updateForOwnStream
// answers false, so a gain armed then goes to streamB_. A refusal leaves applied untouched.
int32_t RspDuoDevice::applySecondAgcGain(int32_t gRdB, int32_t& applied) {
    if (!haveB_ || protocol.channelsBusy()) return zovizid_api_NotInitialised;
    if (!dual() && !protocol.slaveInitialised) return zovizid_api_NotInitialised;
    protocol.swapChannel(protocol.other);
    const int32_t r = protocol.applyAgcGain(gRdB);
    // Read before the swap back, after which this member would hold the first tuner's gain.
    applied = protocol.appliedGrDb;
    // Runs whatever the result, as the rest of the class expects the first tuner's channel to be
    // in.
    protocol.swapChannel(protocol.other);
    return r;
}

void RspDuoDevice::setUpSecondAgc() {
    const zovizid_api_RxChannelParamsT& rx = secondRx();
    agcB_.params = common::copyAgcParams(rx);
    agcB_.reset();
    overloadB_.reset();
    const int32_t applied = secondAppliedGrDb();
    // Falls back to the requested reduction until one has been applied.
    currentGrB_ = applied >= 0 ? applied : rx.tunerParams.gain.gRdB;
    agcB_.setMode(secondSetPointFloor(), nullptr);
}

// ---- Updates of the second tuner ---------------------------------------------------

bool RspDuoDevice::updateForOwnStream() const {
    // The second tuner is programmed with its channel in the protocol.
    return !protocol.otherChannelIn();
}

// The value arrives as a double for all kinds: hertz for a rate or RF update, and dB, cut to a
// whole number, for a gain.
void RspDuoDevice::armSecondStream(int32_t kind, uint8_t toggle, bool report, double value) {
    // Both tuners run on every rate; an RF or gain update is the second
    // tuner's when its channel is in or both tuners are programmed alike.
    const bool forB = !updateForOwnStream() || protocol.tuner == static_cast<int32_t>(rspduo::kTunerBoth);
    if (kind == common::rsp::kUpdateFs) {
        streamB_.setPendingFs(toggle, report, value);
    } else if (kind == common::rsp::kUpdateRf) {
        if (forB) streamB_.setPendingRf(toggle, report, value);
    } else if (forB) {
        streamB_.setPendingGain(toggle, static_cast<int32_t>(value), true, report);
    }
}

// Clears without asking whose update it was, so nothing stays armed on the second stream.
void RspDuoDevice::clearSecondStream(int32_t kind) {
    if (kind == common::rsp::kUpdateFs) {
        // Passes the current rate, so that clearing does not change it.
        streamB_.setPendingFs(2, false, streamB_.fsHz);
    } else if (kind == common::rsp::kUpdateRf) {
        streamB_.setPendingRf(2, false, 0.0);
    } else {
        streamB_.setPendingGain(2, 0, false, false);
    }
}

// True means the buffers have been dealt with here; false leaves them to the caller. In dual mode
// both tuners go out in one commit, so the sink gets matching blocks. A shared device first gives
// the slave its block, even if the master has stopped and its own buffers are abandoned.
bool RspDuoDevice::commitBlock(StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& params, int reset) {
    if (!dual()) {
        deliverSlave();
        if (!masterDetachedAtBlock_) return false;
        deps.sink->abandonBuffers(buffers);
        return true;
    }
    // Without tuner B planes in the sink's set, tuner A alone.
    if (!deliverB_) return false;
    // Cleared so that the next block must offer tuner B planes of its own.
    deliverB_ = false;
    zovizid_api_StreamCbParamsT paramsB;
    // Relies on the same leading layout of the block result as the slave's copy above.
    std::memcpy(&paramsB, &resultB_, sizeof paramsB);
    deps.sink->commitDualBuffers(buffers, params, paramsB, reset);
    return true;
}

}  // namespace zovizid::device

template class zovizid::device::common::CommonRspDevice<zovizid::device::rspduo::Protocol>;
