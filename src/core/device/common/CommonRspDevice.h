// The driver object of every ZUD model: the Device operations on top of a
// model protocol, the device I/O the protocol speaks through, the stream
// loop with its hooks, and the events and error records raised while a block
// is processed, queued until the device lock is released.
//
// Locks, outermost first: deviceMutex, then streamMutex or deliveryMutex.
// Device operations and the stream hooks hold deviceMutex; packets are read
// from the transport under streamMutex; the stream loop never holds both. A
// block's run check and its commit are one step: the stream loop takes
// deliveryMutex under deviceMutex once a block has passed the check and been
// processed, and holds it, without deviceMutex, until the sink has the block;
// an operation that ends a run takes it under deviceMutex after the run's
// state changed (lockForRunEnd), so no block of the old run reaches a sink
// after that operation returns. A Device operation that runs the protocol
// stores its lock in lockHolder so that a long wait or an event delivery
// inside the protocol can let go of it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include "core/api/ErrorInfo.h"
#include "core/api/TunerRecord.h"
#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/common/Device.h"
#include "core/device/common/DeviceDeps.h"
#include "core/device/common/EventSink.h"
#include "core/device/common/ModelCatalogue.h"
#include "core/device/common/RspHelpers.h"
#include "core/device/common/RunEndLock.h"
#include "core/device/common/StreamBuffers.h"
#include "core/device/common/StreamSink.h"
#include "core/device/common/StreamTransport.h"
#include "core/device/common/UsbControlIo.h"
#include "core/device/common/rsp/ErrorReport.h"
#include "core/device/common/rsp/ProtocolState.h"
#include "core/device/common/rsp/StreamChanges.h"
#include "core/device/common/rsp/UpdateReason.h"
#include "core/device/common/rsp/UpdateSteps.h"
#include "core/dsp/Agc.h"
#include "core/dsp/OverloadDetector.h"
#include "core/dsp/PacketHeader.h"
#include "core/dsp/PacketSource.h"
#include "core/dsp/StreamProcessor.h"
#include "core/platform/Clock.h"
#include "core/platform/Logger.h"

namespace zovizid::device::common {

// ProtocolT is the model's protocol: it speaks through an rsp::Io, keeps its
// state as an rsp::ProtocolState and names a failed update step in failedStep.
template <typename ProtocolT>
class CommonRspDevice : public Device {
public:
    using ProtocolState = rsp::ProtocolState;

    static constexpr const char* kSourceFile = "src/core/device/common/CommonRspDevice";
    static constexpr size_t kBufferPackets = 416;
    static constexpr size_t kReadPackets = 384;
    static constexpr size_t kScratchSamples = 16128;
    // Error records kept for the next flush while a command thread holds the
    // command mutex; the record shows only the newest anyway.
    static constexpr size_t kHeldErrors = 16;

    CommonRspDevice(const DeviceDeps& dependencies, uint8_t hwVersionCode)
        : deps(dependencies),
          hwVersion(hwVersionCode),
          io(this, dependencies.usb, dependencies.logger),
          hooks(this) {
        agc.params.enable = 2;
        agc.params.setPoint_dBfs = -60;
        agc.alpha = 0.29;
        overload.repeatPeriod = 1000;
        scratchI.assign(kScratchSamples, 0);
        scratchQ.assign(kScratchSamples, 0);
        packetBuffer.assign(kBufferPackets * kStreamPacketBytes, 0);
        stream.dc.blockTracking = deps.blockDcTracking;
        const bool blocks = deps.params.present();
        activeRx = blocks ? deps.params.rxA : nullptr;
        protocol.attachFor(hwVersion, blocks ? deps.params.dev : nullptr, blocks ? deps.params.rxA : nullptr,
                           blocks ? deps.params.internal : nullptr, &io);
    }

    ~CommonRspDevice() override = default;
    CommonRspDevice(const CommonRspDevice&) = delete;

    // ---- What a model's driver may add (all under deviceMutex) ---------------

    // Hands the protocol's own down-conversion plan to the stream processor:
    // after init and update, and before a long wait lets the stream run.
    virtual void pushStreamPlan() {}
    // The overload detector's first input for the block.
    virtual uint8_t overloadForce() const { return 0; }
    // While true the AGC takes no step and applies no gain.
    virtual bool agcSuspended() const { return false; }
    // The model's own down-conversion of a block; false: the processor's own.
    virtual bool downconvertBlock(int16_t*, int16_t*, uint32_t, bool) { return false; }
    // Before each block, with the sink's buffers it goes to.
    virtual void beforeStreamBlock(StreamBuffers& /*buffers*/) {}
    // After each processed block.
    virtual void afterStreamBlock() {}
    // A second tuner's block from the same packets, after the first tuner's
    // (still under deviceMutex, events queued). What its delivery needs of
    // the device's state is read here: it runs under deliveryMutex alone.
    virtual void processSecondTuner(const uint8_t* /*packets*/, uint32_t /*count*/, StreamBuffers& /*buffers*/,
                                    const dsp::BlockResult& /*first*/) {}
    // Delivers a processed block (under deliveryMutex, without deviceMutex,
    // which it must not take); false: the sink's commitBuffers with the first
    // tuner's block.
    virtual bool commitBlock(StreamBuffers& /*buffers*/, const zovizid_api_StreamCbParamsT& /*params*/,
                             int /*reset*/) {
        return false;
    }
    // A processed block the main sink had no buffers for (under deliveryMutex,
    // as commitBlock).
    virtual void blockUndelivered() {}
    // The protocol's changes for the own stream; a model whose protocol may
    // hold another tuner's channel leaves that tuner's changes where they are.
    virtual uint64_t takeOwnStreamChanges() { return protocol.takeStreamChanges(); }
    // After the protocol's stream changes went to the stream processor and the AGC.
    virtual void afterStreamConfig(uint64_t /*changes*/) {}
    // After init set the stream processor up, before the sink hears of the start.
    virtual void onStreamSetUp() {}
    // Whether the update being armed is for the tuner the own stream carries
    // (not so for a second tuner programmed through the same protocol). The
    // own stream matches every update, so that the protocol hears of it, but
    // reports only its own tuner's.
    virtual bool updateForOwnStream() const { return true; }
    // The same update armed for a second tuner's stream: the report flag as
    // the own stream takes it, and the update's value (Hz, or dB for gain).
    virtual void armSecondStream(int32_t /*kind*/, uint8_t /*toggle*/, bool /*report*/, double /*value*/) {}
    virtual void clearSecondStream(int32_t /*kind*/) {}
    // The RSPduo's tuner mode, on which the stream's sample width and so the
    // AGC's lowest set point depend; 0 for the other models.
    virtual int32_t rspDuoMode() const { return 0; }

    CommonRspDevice& operator=(const CommonRspDevice&) = delete;

    // ---- Device operations ----------------------------------------------------

    const ModelInfo* modelInfo() const override { return modelForHwVersion(hwVersion); }

    void fillDefaultParams(const ParamBlocks& blocks) override {
        defaultDeviceParams(blocks, zovizid_api_RspDuoMode_Unknown, false, 0.0);
    }

    zovizid_api_ErrT init() override {
        std::unique_lock<std::mutex> lock(deviceMutex);
        const int tuner = static_cast<int>(deps.tuner);
        if (protocol.state != ProtocolState::kUninitialised) {
            // The protocol reports that it is initialised already.
            runProtocol(lock, [this] { return protocol.init(); });
            return zovizid_api_AlreadyInitialised;
        }
        running = false;
        takeSnapshots();
        const int32_t r = runProtocol(lock, [this] { return protocol.init(); });
        if (r != 0) {
            logInitFailure(tuner, r);
            return static_cast<zovizid_api_ErrT>(r);
        }
        pushStreamPlan();
        applySnapshotSettings();
        currentGrDb = protocol.appliedGrDb >= 0 ? protocol.appliedGrDb : rxSnapshot.tunerParams.gain.gRdB;
        stream.samplesPerPacket = static_cast<uint32_t>(protocol.streamFormat.samplesPerPacket);
        stream.fsHz = devSnapshot.fsFreq.fsHz;
        stream.reset(protocol.streamFormat.fsMHz);
        stream.applyPendingReset();
        stream.setDecimation();
        stream.restart = true;
        agc.reset();
        agc.setMode(lowestSetPoint(), nullptr);
        overload.reset();
        protocol.takeStreamChanges();
        onStreamSetUp();
        if (deps.sink != nullptr) deps.sink->onStreamStart();
        running = true;
        noteStreamWork();
        return zovizid_api_Success;
    }

    zovizid_api_ErrT uninit() override {
        std::unique_lock<std::mutex> lock(deviceMutex);
        if (protocol.state == ProtocolState::kUninitialised) {
            if (deps.logger != nullptr) deps.logger->log(3, "uninit", "Already uninitialised");
            return zovizid_api_NotInitialised;
        }
        const int32_t r = runProtocol(lock, [this] { return protocol.uninit(true); });
        const std::unique_lock<std::mutex> runEnd = lockForRunEnd("uninit");
        running = false;
        return static_cast<zovizid_api_ErrT>(r);
    }

    zovizid_api_ErrT update(int tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1) override {
        std::unique_lock<std::mutex> lock(deviceMutex);
        if (protocol.state == ProtocolState::kUninitialised) {
            if (deps.logger != nullptr) deps.logger->log(3, "update", "Wrong state: Uninitialised");
            return zovizid_api_NotInitialised;
        }
        // A field the update would take out of range is refused before
        // anything is taken, the stream's settings included.
        const int32_t refused = runProtocol(lock, [&] {
            return protocol.refusedUpdate(static_cast<uint32_t>(tuner), reasonForUpdate, reasonForUpdateExt1);
        });
        if (refused != 0) return static_cast<zovizid_api_ErrT>(refused);
        takeSnapshots();
        applySnapshotSettings();
        // The caller's gain reduction seeds the AGC's next step; one outside
        // the tuner's range is never taken (the protocol refuses it).
        const zovizid_api_GainT& gain = rxSnapshot.tunerParams.gain;
        if (gain.gRdB >= 0 && gain.gRdB >= gain.minGr && gain.gRdB <= dsp::Agc::kMaxGr) currentGrDb = gain.gRdB;
        inUpdate = true;
        const int32_t r = runProtocol(lock, [&] {
            return protocol.update(static_cast<uint32_t>(tuner), reasonForUpdate, reasonForUpdateExt1);
        });
        inUpdate = false;
        logUpdateFailure(tuner, r);
        pushStreamPlan();
        applyStreamConfig();
        return static_cast<zovizid_api_ErrT>(r);
    }

    zovizid_api_ErrT internalUpdate(uint32_t flags) override {
        std::unique_lock<std::mutex> lock(deviceMutex);
        const int32_t r = runProtocol(lock, [&] { return protocol.internalUpdate(flags); });
        if (r != 0 && deps.logger != nullptr) {
            if (flags & rsp::kInternalRsp1aRfTest)
                deps.logger->log(3, "internalUpdate", "RF test mode (RSP1A) err=%d", r);
            else if (flags & rsp::kInternalRspDuoRfTest)
                deps.logger->log(3, "internalUpdate", "RF test mode (RSPduo) err=%d", r);
        }
        return static_cast<zovizid_api_ErrT>(r);
    }

    void close() override {
        std::unique_lock<std::mutex> lock(deviceMutex);
        runProtocol(lock, [this] {
            protocol.close();
            return 0;
        });
        const std::unique_lock<std::mutex> runEnd = lockForRunEnd("close");
        running = false;
    }

    void runStream(const std::atomic<uint8_t>* stop) override {
        stopFlag = stop;
        while (stop->load() == 0) {
            const uint64_t seen = streamWakes();
            if (streamPass(100) == StreamPass::Idle) waitForStreamWork(seen);
        }
        stopFlag = nullptr;
    }

    void wakeStream() override {
        noteStreamWork();
        if (deps.transport != nullptr) deps.transport->interruptRead();
    }

    // ---- The stream loop ------------------------------------------------------

    // One block: true when a block was processed.
    bool streamOnce(uint32_t timeoutMs) { return streamPass(timeoutMs) == StreamPass::Block; }

protected:
    enum class StreamPass {
        Block,    // a block was processed
        Idle,     // not streaming: nothing to do until a Device operation or a stop
        NoBlock,  // streaming, but no block this time
    };

    StreamPass streamPass(uint32_t timeoutMs) {
        uint32_t generation;
        {
            std::lock_guard<std::mutex> lock(deviceMutex);
            if (deps.transport == nullptr || !running || protocol.state != ProtocolState::kStreaming) {
                bufferedPackets = 0;
                stream.blockLatched = false;
                return StreamPass::Idle;
            }
            generation = streamGeneration.load();
            if (generation != generationSeen) {
                // Started or stopped since the last look; a start or stop
                // outside an update makes the waiting packets stale.
                if (static_cast<int32_t>(stopGeneration.load() - generationSeen) > 0) bufferedPackets = 0;
                stream.blockLatched = false;
                generationSeen = generation;
            }
        }

        StreamBuffers buffers;
        bool acquired = deps.sink != nullptr && deps.sink->acquireBuffers(buffers, 100);
        if (!acquired) {
            buffers = StreamBuffers{};
            buffers.i = scratchI.data();
            buffers.q = scratchQ.data();
            buffers.capacityI = scratchI.size();
            buffers.capacityQ = scratchQ.size();
        }

        uint32_t blockSize;
        {
            std::lock_guard<std::mutex> lock(deviceMutex);
            const uint32_t n = stream.outputBlockSize();
            blockSize = n >= 1 && n <= 32 ? n : 4;
        }

        const int64_t waiting = readPackets(generation, blockSize, timeoutMs);
        if (waiting < 0) {
            if (acquired) deps.sink->abandonBuffers(buffers);
            pauseStream(10);
            return StreamPass::NoBlock;
        }
        if (waiting == 0) {
            if (acquired) deps.sink->abandonBuffers(buffers);
            return StreamPass::NoBlock;
        }

        dsp::BlockResult result;
        // Held from the run check to the commit (see lockForRunEnd).
        std::unique_lock<std::mutex> delivery;
        {
            std::unique_lock<std::mutex> lock(deviceMutex);
            if (streamGeneration.load() != generation || !running ||
                protocol.state != ProtocolState::kStreaming) {
                const bool keep =
                    running && static_cast<int32_t>(stopGeneration.load() - generationSeen) <= 0;
                if (!keep) bufferedPackets = 0;
                stream.blockLatched = false;
                lock.unlock();
                if (acquired) deps.sink->abandonBuffers(buffers);
                flushQueued();
                return StreamPass::NoBlock;
            }
            processBlockLocked(buffers, blockSize, result);
            // Never waits: an operation holds deliveryMutex only with deviceMutex.
            delivery = std::unique_lock<std::mutex>(deliveryMutex);
        }
        if (acquired) {
            zovizid_api_StreamCbParamsT params;
            std::memcpy(&params, &result, sizeof params);
            if (!commitBlock(buffers, params, static_cast<int>(result.restart)))
                deps.sink->commitBuffers(buffers, params, static_cast<int>(result.restart));
        } else {
            blockUndelivered();
        }
        delivery.unlock();
        flushQueued();
        if (result.lastPacketMissing) pauseStream(10);
        return StreamPass::Block;
    }

    // The stream thread's waits. A Device operation, a stop or a wake-up
    // counts in streamWakeCount, so a wait that began after the count was
    // read cannot miss what happened since.
    bool stopRequested() const { return stopFlag != nullptr && stopFlag->load() != 0; }

    uint64_t streamWakes() {
        std::lock_guard<std::mutex> lock(streamWakeMutex);
        return streamWakeCount;
    }

    void noteStreamWork() {
        {
            std::lock_guard<std::mutex> lock(streamWakeMutex);
            ++streamWakeCount;
        }
        streamWake.notify_all();
    }

    void waitForStreamWork(uint64_t seen) {
        std::unique_lock<std::mutex> lock(streamWakeMutex);
        streamWake.wait(lock, [&] { return stopRequested() || streamWakeCount != seen; });
    }

    // A pause the stream loop takes after a failed read or a lost packet;
    // a stop ends it.
    void pauseStream(uint32_t ms) {
        std::unique_lock<std::mutex> lock(streamWakeMutex);
        streamWake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopRequested(); });
    }

public:

    // Runs f on the protocol under the device lock (diagnostics and tests).
    template <typename F>
    auto withProtocol(F&& f) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        return f(static_cast<const ProtocolT&>(protocol));
    }

    // Runs f on the stream processor under the device lock (diagnostics and tests).
    template <typename F>
    auto withStream(F&& f) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        return f(static_cast<const dsp::StreamProcessor&>(stream));
    }

    // Runs f on the first tuner's AGC under the device lock (diagnostics and tests).
    template <typename F>
    auto withAgc(F&& f) {
        std::lock_guard<std::mutex> lock(deviceMutex);
        return f(static_cast<const dsp::Agc&>(agc));
    }

    // ---- Events and error records ---------------------------------------------

    void emitEvent(uint32_t eventId, uint32_t tuner, const zovizid_api_EventParamsT& params) {
        if (queueing) {
            eventQueue.push_back({eventId, tuner, params});
            return;
        }
        if (deps.events == nullptr) return;
        if (lockHolder == nullptr) {
            deps.events->onEvent(static_cast<int>(eventId), static_cast<int>(tuner), &params);
            return;
        }
        // The sink can block for a free event slot: never under the device lock.
        std::unique_lock<std::mutex>* held = lockHolder;
        held->unlock();
        deps.events->onEvent(static_cast<int>(eventId), static_cast<int>(tuner), &params);
        held->lock();
    }

    void reportError(const ErrorReport& report) {
        logByType(deps.logger, report);
        if (report.logOnly) return;
        const int64_t time = platform::wallClockMicros();
        if (queueing) {
            errorQueue.push_back({report, time});
            return;
        }
        if (deps.errorRecord != nullptr) {
            setErrorInfoF(deps.errorRecord, static_cast<uint64_t>(time), report.file, report.function,
                          report.line, "%s", report.message.c_str());
        }
    }

    void flushQueued() {
        std::vector<QueuedEvent> events;
        std::vector<QueuedError> errors;
        {
            std::lock_guard<std::mutex> lock(deviceMutex);
            events.swap(eventQueue);
            errors.swap(errorQueue);
        }
        flushErrors(errors);
        if (deps.events != nullptr) {
            for (const QueuedEvent& e : events) {
                deps.events->onEvent(static_cast<int>(e.eventId), static_cast<int>(e.tuner), &e.params);
            }
        }
    }

protected:
    struct PendingUpdate {
        bool pending = false;
        uint8_t toggle = 0;
        int32_t grDb = 0;
        double value = 0.0;  // RF or sample rate, Hz
    };

    struct QueuedEvent {
        uint32_t eventId;
        uint32_t tuner;
        zovizid_api_EventParamsT params;
    };

    struct QueuedError {
        ErrorReport report;
        int64_t time;  // wall-clock microseconds when reported
    };

    // The protocol's view of this device.
    class DeviceIo : public UsbControlIo {
    public:
        DeviceIo(CommonRspDevice* device, platform::UsbDevice* usbDevice, platform::Logger* log)
            : UsbControlIo(usbDevice, log), owner(device) {}

        int32_t streamEvent(rsp::StreamEventKind kind) override { return owner->streamEvent(kind); }
        int32_t readToggles(uint8_t toggles[3]) override { return owner->readToggles(toggles); }
        bool canSleep() const override { return true; }
        void sleepMs(uint32_t ms) override { owner->sleepReleasing(ms); }
        void waitUntil(uint32_t ms, const std::function<bool()>& done) override { owner->waitReleasing(ms, done); }
        void emitGainChange(const GainChange& c) override {
            zovizid_api_EventParamsT params{};
            params.gainParams.gRdB = c.gRdB;
            params.gainParams.lnaGRdB = c.lnaGRdB;
            params.gainParams.currGain = c.currGain;
            owner->emitEvent(zovizid_api_GainChange, c.tuner, params);
        }
        void emitOverloadCorrected(uint32_t tuner) override {
            zovizid_api_EventParamsT params{};
            params.powerOverloadParams.powerOverloadChangeType = zovizid_api_Overload_Corrected;
            owner->emitEvent(zovizid_api_PowerOverloadChange, tuner, params);
        }
        void reportError(const ErrorReport& r) override { owner->reportError(r); }
        void notePendingUpdate(int32_t kind, uint8_t toggle, bool report) override {
            owner->notePendingUpdate(kind, toggle, report);
        }
        void clearPendingUpdate(int32_t kind) override { owner->clearPendingUpdate(kind); }
        void raiseDeviceFlag() override { owner->stream.syncUpdatePending = true; }

        CommonRspDevice* owner;
        std::vector<uint8_t> toggleBuffer;
    };

    // The per-model steps of the stream processor; run on the stream thread
    // with deviceMutex held and queueing set.
    class Hooks : public dsp::StreamHooks {
    public:
        explicit Hooks(CommonRspDevice* device) : owner(device) {}

        void measurePower(dsp::StreamProcessor& p, const dsp::StreamBlock& block) override {
            int32_t transition = dsp::OverloadDetector::kNothing;
            dsp::OverloadContext context;
            context.force = owner->overloadForce();
            context.agcMode = static_cast<int32_t>(p.agcMode);
            context.lastGr = owner->agc.lastGr;
            owner->lastPowerDb =
                owner->overload.measure(block.i, block.q, block.count, block.realOnly, context, &transition);
            if (transition == dsp::OverloadDetector::kNothing) return;
            zovizid_api_EventParamsT params{};
            params.powerOverloadParams.powerOverloadChangeType =
                transition == 0 ? zovizid_api_Overload_Detected : zovizid_api_Overload_Corrected;
            owner->emitEvent(zovizid_api_PowerOverloadChange, zovizid_api_Tuner_A, params);
        }

        void agcStep(dsp::StreamProcessor& p, const dsp::StreamBlock&) override {
            if (owner->agc.params.enable == 0 || owner->agc.changeInFlight || owner->agcSuspended()) return;
            dsp::AgcContext context;
            context.gr = owner->currentGrDb;
            const zovizid_api_RxChannelParamsT* rx =
                owner->activeRx != nullptr ? owner->activeRx : &owner->rxSnapshot;
            // The caller may be rewriting its record: read field by field.
            context.lna = loadShared(rx->tunerParams.gain.LNAstate);
            context.minGr = loadShared(rx->tunerParams.gain.minGr);
            const dsp::AgcStep s = owner->agc.step(context, owner->lastPowerDb);
            if (!s.changed) return;
            owner->agcGainPending = s.report;
            const int32_t r = owner->protocol.applyAgcGain(s.newGr);
            owner->agcGainPending = false;
            owner->agc.setApplied(r, owner->protocol.appliedGrDb, context.lna);
            if (r == 0) p.agcHold = true;
        }

        void onRefreshPeriod(dsp::StreamProcessor&) override {
            if (owner->rxSnapshot.tunerParams.dcOffsetTuner.dcCal != 4 || owner->agcSuspended()) return;
            owner->agcGainPending = false;
            owner->protocol.applyAgcGain(owner->currentGrDb);
        }

        bool syncUpdate(dsp::StreamProcessor&) override { return owner->protocol.syncUpdate(0) == 0; }

        void onGainApplied(dsp::StreamProcessor&, int32_t) override { acknowledge(rsp::kUpdateGain); }
        void onRfApplied(dsp::StreamProcessor&, double) override { acknowledge(rsp::kUpdateRf); }
        void onFsApplied(dsp::StreamProcessor&, double) override { acknowledge(rsp::kUpdateFs); }

        bool customDownconvert(dsp::StreamProcessor&, int16_t* i, int16_t* q, uint32_t count,
                               bool restart) override {
            return owner->downconvertBlock(i, q, count, restart);
        }

    private:
        // The other kinds' toggles go in inverted, so only this kind can match.
        void acknowledge(rsp::UpdateKind kind) {
            uint8_t toggles[3];
            for (int k = 0; k < 3; ++k) {
                toggles[k] =
                    k == kind ? owner->pending[k].toggle : static_cast<uint8_t>(owner->pending[k].toggle ^ 1);
            }
            owner->protocol.ackToggles(toggles);
            owner->pending[kind].pending = false;
            owner->ackWake.notify_all();
        }

        CommonRspDevice* owner;
    };

    // ---- Device I/O -----------------------------------------------------------

    int32_t streamEvent(rsp::StreamEventKind kind) {
        StreamTransport* t = deps.transport;
        switch (kind) {
            case rsp::StreamEventKind::kStart: {
                if (t == nullptr) return 1;
                advanceRun("startStream");
                const int rc = t->start(protocol.streamFormat.packetFormat);
                const uint32_t g = ++streamGeneration;
                if (!inUpdate) stopGeneration.exchange(g);
                return rc != 0 ? 1 : 0;
            }
            case rsp::StreamEventKind::kStop: {
                const uint32_t g = advanceRun("stopStream");
                if (!inUpdate) stopGeneration.exchange(g);
                if (t != nullptr) t->stop();
                return 0;
            }
            case rsp::StreamEventKind::kDrain:
                if (t != nullptr) t->drain();
                return 0;
            case rsp::StreamEventKind::kClearStale:
                return t != nullptr ? t->clearStale() : 1;
        }
        return 1;
    }

    // A start or stop of the stream ends the run before it: the generation
    // advances once no block of that run is on its way to the sink.
    uint32_t advanceRun(const char* function) {
        const std::unique_lock<std::mutex> runEnd = lockForRunEnd(function);
        return ++streamGeneration;
    }

    int32_t readToggles(uint8_t out[3]) {
        out[0] = out[1] = out[2] = 0;
        StreamTransport* t = deps.transport;
        if (t == nullptr) return 1;
        std::lock_guard<std::mutex> lock(streamMutex);
        std::vector<uint8_t>& buffer = io.toggleBuffer;
        buffer.resize(kReadPackets * kStreamPacketBytes);
        size_t got = 0;
        const long queued = t->queuedPackets();
        if (queued >= 0) {
            int checks = 1;
            while (t->queuedPackets() < static_cast<long>(kReadPackets)) {
                if (checks++ > 1000) return 1;
                platform::sleepMs(1);
            }
            while (got < kReadPackets) {
                const int n = t->read(buffer.data() + got * kStreamPacketBytes, kReadPackets - got, 0);
                if (n <= 0) return 1;
                got += static_cast<size_t>(n);
            }
        } else {
            while (got < kReadPackets) {
                const int n = t->read(buffer.data() + got * kStreamPacketBytes, kReadPackets - got, 1000);
                if (n <= 0) return 1;
                got += static_cast<size_t>(n);
            }
        }
        if (bufferedPackets != 0) {
            const size_t n = std::min<size_t>(bufferedPackets, kReadPackets);
            std::memcpy(packetBuffer.data(), buffer.data() + (kReadPackets - n) * kStreamPacketBytes,
                        n * kStreamPacketBytes);
            bufferedPackets = n;
            firstPacket = 0;
        }
        const dsp::PacketHeader h =
            dsp::PacketHeader::decode(buffer.data() + (kReadPackets - 1) * kStreamPacketBytes);
        out[0] = h.gainToggle ? 1 : 0;
        out[1] = h.rfToggle ? 1 : 0;
        out[2] = h.fsToggle ? 1 : 0;
        return 0;
    }

    // Waits of 25 ms and more let the stream thread run: the stream settings
    // go out first so the blocks processed meanwhile see them.
    void sleepReleasing(uint32_t ms) {
        if (lockHolder == nullptr || ms <= 24) {
            platform::sleepMs(ms);
            return;
        }
        pushStreamPlan();
        applyStreamConfig();
        noteStreamWork();
        std::unique_lock<std::mutex>* held = lockHolder;
        held->unlock();
        platform::sleepMs(ms);
        held->lock();
    }

    // The handshake's wait for an acknowledgement: the device lock is let go
    // (stream settings pushed first, as for a long sleep) and the stream
    // thread's acknowledge, made under that lock, wakes it. Outside a device
    // operation nobody could acknowledge while this thread holds the lock.
    void waitReleasing(uint32_t ms, const std::function<bool()>& done) {
        if (lockHolder == nullptr || done()) return;
        pushStreamPlan();
        applyStreamConfig();
        noteStreamWork();
        ackWake.wait_for(*lockHolder, std::chrono::milliseconds(ms), done);
    }

    void notePendingUpdate(int32_t kind, uint8_t toggle, bool report) {
        if (kind < 0 || kind > 2) return;
        PendingUpdate& p = pending[kind];
        p.pending = true;
        p.toggle = toggle;
        const bool own = updateForOwnStream();
        if (kind == rsp::kUpdateRf) {
            p.value = own ? rxSnapshot.tunerParams.rfFreq.rfHz : protocol.rx.tunerParams.rfFreq.rfHz;
            stream.setPendingRf(toggle, own && report && !queueing, p.value);
            armSecondStream(kind, toggle, report && !queueing, p.value);
        } else if (kind == rsp::kUpdateFs) {
            p.value = devSnapshot.fsFreq.fsHz;
            stream.setPendingFs(toggle, report && !queueing, p.value);
            armSecondStream(kind, toggle, report && !queueing, p.value);
        } else {
            const int32_t g = protocol.appliedGrDb;
            const bool gainReport = queueing ? agcGainPending : report;
            if (own) {
                currentGrDb = g;
                p.grDb = g;
                stream.setPendingGain(toggle, g, true, gainReport);
            } else {
                // Matched only to be handed on: the own tuner's gain and AGC stay as they are.
                stream.setPendingGain(toggle, currentGrDb, false, false);
            }
            armSecondStream(kind, toggle, gainReport, g);
        }
    }

    void clearPendingUpdate(int32_t kind) {
        if (kind < 0 || kind > 2) return;
        pending[kind].pending = false;
        if (kind == rsp::kUpdateRf) {
            stream.setPendingRf(2, false, 0.0);
        } else if (kind == rsp::kUpdateFs) {
            stream.setPendingFs(2, false, stream.fsHz);
        } else {
            stream.setPendingGain(2, 0, false, false);
            if (stream.agcHold || agc.changeInFlight) {
                stream.agcHold = false;
                agc.changeInFlight = false;
            }
        }
        clearSecondStream(kind);
    }

    // ---- Helpers --------------------------------------------------------------

    // deliveryMutex, for an operation that has ended the stream's run (or a
    // tuner's part of it) under deviceMutex, which it still holds: waits for
    // the block being delivered, logged under `function`. Held for no wait
    // that lets deviceMutex go.
    std::unique_lock<std::mutex> lockForRunEnd(const char* function) {
        return common::lockForRunEnd(deliveryMutex, deps.logger, function);
    }

    template <typename F>
    int32_t runProtocol(std::unique_lock<std::mutex>& lock, F&& step) {
        lockHolder = &lock;
        const int32_t r = step();
        lockHolder = nullptr;
        noteStreamWork();  // the stream may have started or stopped
        return r;
    }

    void takeSnapshots() {
        if (deps.params.present()) {
            devSnapshot = *deps.params.dev;
            rxSnapshot = loadTunerRecord(activeRx != nullptr ? *activeRx : *deps.params.rxA);
        } else {
            devSnapshot = zovizid_api_DevParamsT{};
            rxSnapshot = zovizid_api_RxChannelParamsT{};
        }
    }

    int32_t lowestSetPoint() const {
        return dsp::fullScaleDb(protocol.streamFormat.samplesPerPacket, hwVersion, rspDuoMode(),
                                rxSnapshot.tunerParams.ifType);
    }

    void applySnapshotSettings() {
        stream.applySettings(streamSettingsOf(rxSnapshot, stream.adsbMode));
        agc.params = copyAgcParams(rxSnapshot);
    }

    // Hands the protocol's change flags to the stream processor and the AGC.
    void applyStreamConfig() {
        const uint64_t f = takeOwnStreamChanges();
        applyStreamChanges(f, stream, agc, overload, lowestSetPoint());
        afterStreamConfig(f);
    }

    // A tuner's stream processor, AGC and overload detector take the changes
    // a protocol step made: a restarted stream, the IF plan, decimation, the
    // DC and IQ correction, the AGC's set-up and its re-arming, an overload
    // acknowledged. setPointFloor: the AGC's lowest set point (dBFS).
    void applyStreamChanges(uint64_t f, dsp::StreamProcessor& s, dsp::Agc& a, dsp::OverloadDetector& o,
                            int32_t setPointFloor) {
        auto flag = [f](rsp::StreamChange change) { return (f & change) != 0; };
        if (flag(rsp::kChangeStreamRestarted)) {
            s.samplesPerPacket = static_cast<uint32_t>(protocol.streamFormat.samplesPerPacket);
            s.fsHz = devSnapshot.fsFreq.fsHz;
            s.restart = true;
            s.forceFsChanged = true;
            a.fsValid = false;
        }
        if (flag(rsp::kChangeIf)) s.configure(protocol.streamFormat.fsMHz);
        if (flag(rsp::kChangeDecimation)) s.setDecimation();
        if (flag(rsp::kChangeDcIq)) s.applyPendingReset();
        if (flag(rsp::kChangeAgcConfigured)) a.setMode(setPointFloor, nullptr);
        if (flag(rsp::kChangeAgcRearmed) && a.params.enable != 0) {
            a.justEnabled = true;
            a.reportChange = true;
        }
        if (flag(rsp::kChangeOverloadAcked)) o.ack = true;
    }

    void logInitFailure(int tuner, int32_t r) {
        if (deps.logger == nullptr) return;
        static constexpr const char* kStageMessages[] = {
            nullptr,
            "Tuner%d: device parameter check returned error %d",
            "Tuner%d: state init returned error %d",
            "Tuner%d: hardware init returned error %d",
            "Tuner%d: start returned error %d",
        };
        const int32_t stage = protocol.initStage;
        if (stage < 1 || stage > 4) return;
        deps.logger->log(3, "init", kStageMessages[stage], tuner, r);
    }

    void logUpdateFailure(int tuner, int32_t r) {
        const rsp::StepFailure& failed = protocol.failedStep;
        if (r == 0 || deps.logger == nullptr || failed.step == nullptr) return;
        switch (failed.line) {
            case rsp::FailureLine::kWithResult:
                deps.logger->log(3, "logUpdateFailure", "Tuner%d: %s err=%d", tuner, failed.step, r);
                return;
            case rsp::FailureLine::kFailed:
                deps.logger->log(3, "logUpdateFailure", "Tuner%d: %s failed", tuner, failed.step);
                return;
            case rsp::FailureLine::kStepOnly:
                deps.logger->log(3, "logUpdateFailure", "Tuner%d: %s", tuner, failed.step);
                return;
        }
    }

    // Reads until a block's worth of packets waits: the packets waiting, or
    // -1 when the stream failed.
    int64_t readPackets(uint32_t generation, uint32_t blockSize, uint32_t timeoutMs) {
        std::lock_guard<std::mutex> lock(streamMutex);
        if (bufferedPackets >= blockSize) return static_cast<int64_t>(bufferedPackets);
        const int64_t t0 = platform::steadyNow();
        size_t limit = bufferedPackets + kReadPackets;
        if (firstPacket != 0) {
            if (bufferedPackets != 0) {
                std::memmove(packetBuffer.data(), packetBuffer.data() + firstPacket * kStreamPacketBytes,
                             bufferedPackets * kStreamPacketBytes);
            } else {
                limit = kReadPackets;
            }
            firstPacket = 0;
        }
        // Each read takes all that is queued (up to the limit) and returns as
        // soon as anything is; a block's worth is processed at once rather
        // than held back for more.
        while (streamGeneration.load() == generation && !stopRequested()) {
            const int64_t elapsedMs = (platform::steadyNow() - t0) / 1000000;
            if (elapsedMs >= static_cast<int64_t>(timeoutMs)) break;
            const unsigned wait = static_cast<unsigned>(std::min<int64_t>(timeoutMs - elapsedMs, 100));
            const int n = deps.transport->read(packetBuffer.data() + bufferedPackets * kStreamPacketBytes,
                                               limit - bufferedPackets, wait);
            if (n < 0) return -1;
            bufferedPackets += static_cast<size_t>(n);
            if (bufferedPackets >= limit || bufferedPackets >= blockSize) break;
        }
        return static_cast<int64_t>(bufferedPackets);
    }

    // A tuner's stream processor and AGC after its share of a block: the
    // AGC's change has landed unless the stream holds it, the AGC follows the
    // block's rate (samplesPerPacket as the caller read it), and a block made
    // with DC correction off leaves a record that is stored, not logged
    // (file, function and line: the caller's).
    void afterTunerBlock(const dsp::StreamProcessor& s, dsp::Agc& a, int32_t samplesPerPacket,
                         uint32_t blockSize, const dsp::BlockResult& result, const char* file,
                         const char* function, int32_t line) {
        if (!s.agcHold) a.changeInFlight = false;
        a.refreshSampleRate(samplesPerPacket, static_cast<int32_t>(blockSize), s.fsHz);
        if (!result.dcDisabled) return;
        ErrorReport r;
        r.file = file;
        r.function = function;
        r.line = line;
        r.message = "DCoffset not enabled";
        r.kind = 3;
        reportError(r);
    }

    void processBlockLocked(StreamBuffers& buffers, uint32_t blockSize, dsp::BlockResult& result) {
        queueing = true;
        if (activeRx != nullptr) {
            stream.adsbMode = knownAdsbMode(loadShared(activeRx->ctrlParams.adsbMode), stream.adsbMode);
        }
        agc.setSampleRate(static_cast<int32_t>(stream.samplesPerPacket), static_cast<int32_t>(blockSize),
                          stream.fsHz);
        const uint32_t m = static_cast<uint32_t>(std::min<size_t>(blockSize, bufferedPackets));
        dsp::MemoryPacketSource source(packetBuffer.data() + firstPacket * kStreamPacketBytes, m);
        dsp::IqPlanes planes;
        planes.i = buffers.i;
        planes.q = buffers.q;
        planes.capacityI = buffers.capacityI;
        planes.capacityQ = buffers.capacityQ;
        beforeStreamBlock(buffers);
        stream.processPackets(source, planes, result, &hooks);
        processSecondTuner(packetBuffer.data() + firstPacket * kStreamPacketBytes, m, buffers, result);
        afterStreamBlock();
        afterTunerBlock(stream, agc, static_cast<int32_t>(stream.samplesPerPacket), blockSize, result,
                        kSourceFile, "streamOnce", __LINE__);
        queueing = false;
        bufferedPackets -= m;
        firstPacket = bufferedPackets == 0 ? 0 : firstPacket + m;
    }

    // The stream thread writes the error record under the command mutex, but
    // must not wait for it: a command thread holds it through a whole update,
    // and with DC correction off every block stores a record. When the mutex
    // is busy the records wait for the next flush.
    void flushErrors(std::vector<QueuedError>& errors) {
        if (deps.errorRecord == nullptr) {
            heldErrors.clear();
            return;
        }
        if (errors.empty() && heldErrors.empty()) return;
        std::unique_lock<std::recursive_mutex> command;
        if (deps.commandMutex != nullptr) {
            command = std::unique_lock<std::recursive_mutex>(*deps.commandMutex, std::try_to_lock);
            if (!command.owns_lock()) {
                for (QueuedError& e : errors) heldErrors.push_back(std::move(e));
                if (heldErrors.size() > kHeldErrors) {
                    heldErrors.erase(heldErrors.begin(), heldErrors.end() - kHeldErrors);
                }
                return;
            }
        }
        for (const std::vector<QueuedError>* list : {&heldErrors, &errors}) {
            for (const QueuedError& e : *list) {
                setErrorInfoF(deps.errorRecord, static_cast<uint64_t>(e.time), e.report.file,
                              e.report.function, e.report.line, "%s", e.report.message.c_str());
            }
        }
        heldErrors.clear();
    }

    // ---- Members ----------------------------------------------------------------

    DeviceDeps deps;
    uint8_t hwVersion;
    // The caller's record of the tuner this device streams (null without blocks).
    zovizid_api_RxChannelParamsT* activeRx = nullptr;
    DeviceIo io;
    ProtocolT protocol;
    Hooks hooks;
    std::mutex deviceMutex;
    // The lock of the Device operation running the protocol; guarded by deviceMutex.
    std::unique_lock<std::mutex>* lockHolder = nullptr;
    std::mutex streamMutex;
    // Held by the stream loop from a block's run check to its commit, and by
    // the operations that end a run (lockForRunEnd); after deviceMutex.
    std::mutex deliveryMutex;
    // The stream thread's wake-ups; streamWakeMutex is a leaf, taken under
    // deviceMutex or alone.
    std::mutex streamWakeMutex;
    std::condition_variable streamWake;
    // Woken by each acknowledged update; waited on with deviceMutex.
    std::condition_variable ackWake;
    uint64_t streamWakeCount = 0;  // guarded by streamWakeMutex
    // runStream's stop byte while it runs; stream thread only.
    const std::atomic<uint8_t>* stopFlag = nullptr;
    std::atomic<uint32_t> streamGeneration{0};
    std::atomic<uint32_t> stopGeneration{0};
    // Guarded by deviceMutex from here on, except where said.
    bool inUpdate = false;
    bool running = false;
    bool queueing = false;
    zovizid_api_DevParamsT devSnapshot{};
    zovizid_api_RxChannelParamsT rxSnapshot{};
    dsp::StreamProcessor stream;
    dsp::Agc agc;
    dsp::OverloadDetector overload;
    bool agcGainPending = false;
    int32_t currentGrDb = 0;
    double lastPowerDb = 0.0;
    PendingUpdate pending[3];
    std::vector<QueuedEvent> eventQueue;
    std::vector<QueuedError> errorQueue;
    // Stream thread only.
    std::vector<QueuedError> heldErrors;
    // Read under streamMutex by the stream loop and readToggles; the block
    // itself is consumed under deviceMutex by the same stream thread.
    std::vector<uint8_t> packetBuffer;
    size_t bufferedPackets = 0;
    size_t firstPacket = 0;
    uint32_t generationSeen = 0;
    std::vector<int16_t> scratchI;
    std::vector<int16_t> scratchQ;
};

}  // namespace zovizid::device::common
