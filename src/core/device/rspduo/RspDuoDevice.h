// The RSPduo driver (hardware version 3): the ZUD driver template over the
// RSPduo protocol, streaming one tuner (single-tuner and master mode) or both
// (dual-tuner mode). In dual-tuner mode each packet carries tuner A's real
// low-IF signal in its I samples and tuner B's in its Q samples; a second
// stream processor turns the Q half into tuner B's block, which goes to the
// sink together with tuner A's. The second tuner (B in dual-tuner mode, the
// slave's in master mode) has its own record, settings, AGC and overload
// detector, and takes only the changes made on its own channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/device/common/CommonRspDevice.h"
#include "core/device/rspduo/RspDuoProtocol.h"

namespace zovizid::device {

class RspDuoDevice final : public common::CommonRspDevice<rspduo::Protocol> {
public:
    static constexpr uint8_t kHwVersion = 3;
    static constexpr const char* kDeviceSourceFile = "src/core/device/rspduo/RspDuoDevice";

    // Touches no hardware: everything USB waits for init.
    explicit RspDuoDevice(const DeviceDeps& deps);
    ~RspDuoDevice() override;

    void fillDefaultParams(const ParamBlocks& blocks) override;
    zovizid_api_ErrT init() override;
    zovizid_api_ErrT uninit() override;
    void close() override;
    void setActiveTuner(int tuner) override;
    void setDuoSampleFreq(double hz) override;
    double duoSampleFreq() override;

    // The slave side (master mode): the other tuner lent to a second client.
    zovizid_api_ErrT initSlave() override;
    zovizid_api_ErrT uninitSlave() override;
    zovizid_api_ErrT updateSlave(int tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1) override;
    void slaveAttached() override;
    void slaveDetached(int gone) override;
    void closeSlave() override;
    bool isSlaveInitialised() override;

    // Tuner B's blocks processed in dual-tuner mode (diagnostics and tests; any thread).
    uint64_t secondTunerBlocks() const { return secondBlocks_.load(std::memory_order_relaxed); }

protected:
    void onStreamSetUp() override;
    void afterStreamConfig(uint64_t changes) override;
    void beforeStreamBlock(StreamBuffers& buffers) override;
    void processSecondTuner(const uint8_t* packets, uint32_t count, StreamBuffers& buffers,
                            const dsp::BlockResult& first) override;
    bool commitBlock(StreamBuffers& buffers, const zovizid_api_StreamCbParamsT& params, int reset) override;
    void blockUndelivered() override;
    void afterStreamBlock() override;
    bool updateForOwnStream() const override;
    // The two tuners' AGCs take turns, and neither programs while a step has
    // the other channel in the protocol: the packet header has one gain
    // toggle, and two gain writes in flight flip it back to where it was, so
    // that the second one's echo could not be told from none.
    bool agcSuspended() const override { return protocol.channelsBusy() || protocol.gainPending; }
    uint64_t takeOwnStreamChanges() override;
    void armSecondStream(int32_t kind, uint8_t toggle, bool report, double value) override;
    void clearSecondStream(int32_t kind) override;
    int32_t rspDuoMode() const override { return static_cast<int32_t>(mode_); }

private:
    bool dual() const { return mode_ == rspduo::kModeDual; }
    // The second tuner's channel: in the protocol while a step of its own
    // runs, else where the protocol keeps it.
    const zovizid_api_RxChannelParamsT& secondRx() const;
    int32_t secondIfKHz() const;
    int32_t secondAppliedGrDb() const;
    // The caller's record of the second tuner, or the channel's copy.
    const zovizid_api_RxChannelParamsT* secondRecord() const;
    dsp::StreamSettings secondSettings() const;
    int32_t secondSetPointFloor() const;
    // The second tuner's processor set up afresh from its channel.
    void setUpSecondStream();
    // The changes made on the second tuner's channel, and extra (the
    // receiver's own), to its processor and AGC.
    void refreshSecondStream(uint64_t extra);
    void deliverSlave();
    // Where tuner B's block goes in dual-tuner mode: the sink's B planes when
    // it has them, else scratch.
    dsp::IqPlanes dualPlanesB(const StreamBuffers& buffers);
    void emitMode(uint32_t kind, uint32_t tuner);

    // The second tuner's power, overload and AGC steps (stream thread, deviceMutex held).
    class SecondHooks : public dsp::StreamHooks {
    public:
        explicit SecondHooks(RspDuoDevice* d) : owner(d) {}
        void measurePower(dsp::StreamProcessor& p, const dsp::StreamBlock& block) override;
        void agcStep(dsp::StreamProcessor& p, const dsp::StreamBlock& block) override;
        RspDuoDevice* owner;
    };
    // The second tuner's number: B in dual-tuner mode, else the slave's.
    uint32_t secondTuner() const;
    // The second tuner's gain reduction programmed through the protocol, its
    // channel swapped in for the call: the result and the reduction in force.
    int32_t applySecondAgcGain(int32_t gRdB, int32_t& applied);
    // The second tuner's AGC from its record: settings, set point, and a restart.
    void setUpSecondAgc();

    class Events : public rspduo::ModeEvents {
    public:
        explicit Events(RspDuoDevice* d) : owner(d) {}
        void emitModeChange(uint32_t kind, uint32_t tuner) override { owner->emitMode(kind, tuner); }
        RspDuoDevice* owner;
    };

    uint32_t mode_;
    double duoSampleFreqGiven_;
    // The second tuner (B in dual-tuner mode, the slave's in master mode); it
    // matches the updates armed for its tuner in the packet headers itself.
    // Guarded by deviceMutex.
    dsp::StreamProcessor streamB_;
    dsp::Agc agcB_;
    dsp::OverloadDetector overloadB_;
    SecondHooks hooksB_{this};
    double lastPowerB_ = 0.0;  // dBFS of the last block
    int32_t currentGrB_ = 0;   // dB, the gain reduction the second tuner's AGC works from
    dsp::BlockResult resultB_;
    bool haveB_ = false;
    bool deliverB_ = false;  // stream thread only: the block just processed filled the sink's B planes
    Events modeEvents_{this};
    // Master mode: the master stopped or went while the slave receives; its
    // sink gets nothing more. Guarded by deviceMutex.
    bool masterDetached_ = false;
    // Stream thread only: masterDetached_ as the block in hand was processed
    // (delivered under deliveryMutex alone), the slave's buffers of that
    // block, and its reset flag.
    bool masterDetachedAtBlock_ = false;
    StreamBuffers slaveBuffers_{};
    bool slaveAcquired_ = false;
    zovizid_api_StreamCbParamsT slaveParams_{};
    bool slaveFilled_ = false;
    int slaveReset_ = 0;
    // The slave's first block after its start carries no reset flag; guarded by deviceMutex.
    bool slaveFirstBlock_ = false;
    std::vector<int16_t> scratchIB_;
    std::vector<int16_t> scratchQB_;
    // Dual-tuner mode: tuner A's processor unpacks tuner B's words straight
    // into tuner B's I plane. Stream thread, deviceMutex held.
    dsp::QWordsHandOff handOff_;
    std::atomic<uint64_t> secondBlocks_{0};
};

}  // namespace zovizid::device
