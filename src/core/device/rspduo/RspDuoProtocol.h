// The RSPduo protocol: the family's protocol for a receiver with two tuners
// behind one bridge. The tuners share the bridge's serial tuner interface and
// are told apart by the tuner-select field of a second GPIO block (requests
// 0x4A and 0x4B); in dual-tuner mode both are selected and programmed alike.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/ZudProtocol.h"
#include "core/device/rspduo/RspDuoTuning.h"

namespace zovizid::device::rspduo {

using common::rsp::Io;

// Where the protocol's tuner-mode events go (kinds as the API numbers them:
// 0 master initialised ... 6 slave gone); the tuner selects the recipient.
class ModeEvents {
public:
    virtual ~ModeEvents() = default;
    virtual void emitModeChange(uint32_t kind, uint32_t tuner) = 0;
};

// A tuner's channel: the caller's record, the protocol's copy, what was
// programmed from it and the changes its stream has yet to take. The
// protocol works on one channel at a time; the other tuner's (tuner B in
// dual-tuner mode, the slave's in master mode) waits here while the own one
// is in the protocol.
struct Channel {
    zovizid_api_RxChannelParamsT rx{};
    zovizid_api_RxChannelParamsT* rxParams = nullptr;
    common::rsp::BandRecord band{};
    int32_t loState = common::rsp::kDefaultLoHz;
    bool bandReinit = false;
    double ifHz = 0.0;
    double programmedRfHz = 0.0;
    uint16_t appliedDc = 3;
    int32_t appliedGrDb = -1;
    int32_t lnaGrDb = 0;
    int32_t decimationShift = 0;
    int32_t ifKHz = 0;
    int32_t tuner = 0;
    int32_t agcPrevious = 0;
    uint8_t ifChanged = 0, dcIqChanged = 0, decimationChanged = 0;
    uint8_t agcConfigured = 0, agcJustEnabled = 0, agcRearmed = 0, overloadAcked = 0;
};

class Protocol final : public common::rsp::ZudProtocol {
public:
    static constexpr const char* kSourceFile = "src/core/device/rspduo/RspDuoProtocol";

    // Binds the records; mode, tuner and the RSPduo rate come from configure.
    void attachFor(uint8_t, zovizid_api_DevParamsT* devParams, zovizid_api_RxChannelParamsT* rxParams,
                   uint8_t* internalParams, Io* io);
    // The tuner mode, this side's tuner (1, 2, or 3 for both) and the RSPduo
    // sample frequency; derives the other tuner and the 8.192 MHz flag.
    void configure(uint32_t mode, uint32_t tuner, double duoSampleFreqHz);
    void setDuoSampleFreq(double hz);
    // Points the protocol at another tuner's record.
    void setActiveTuner(uint32_t tuner, zovizid_api_RxChannelParamsT* rxParams);
    // Dual-tuner mode: tuner B's record, bound to tuner B's channel at init.
    void bindSecondRecord(zovizid_api_RxChannelParamsT* rxB) { secondRecord_ = rxB; }

    // The family's hooks.
    uint8_t modelBit() const override { return common::rsp::kModelRspDuo; }
    int32_t lnaStateTop() const override { return 9; }
    bool lnaStateAllowed(int32_t lnaState) const override;
    int32_t bridgeSetUp() override;
    void computeFeatureBits() override;
    void switchBiasTOff() override;
    common::rsp::GainSetting gainSetting(int32_t gRdB, int32_t lnaState) const override;
    int32_t writeGainGpio(int32_t lnaState) override;
    int32_t writeBandGpio() override;
    int32_t checkRfRange(double rfHz) override;
    void reportGainOutOfRange(int32_t gRdB, int32_t lnaState) override;
    common::rsp::GainFigures gainFigures(int32_t gRdB, int32_t lnaState) const override;
    uint32_t internalFlagsActedOn() const override { return common::rsp::kInternalRspDuoRfTest; }
    void refreshIfOutput() override;
    bool lowIfStream() const override { return mode == kModeSingle && rx.tunerParams.ifType != 0; }
    int32_t gainSlotLimit() const override { return mode == kModeDual ? 2 : 1; }
    void shutDownTuners() override;
    int32_t refuseSampleRateChange() override;
    int32_t checkDeviceRate(double fsHz) override;
    void beforeTunerWord() override;
    int32_t adjustBandWord(int32_t word) const override;
    int32_t updateTuner(uint32_t) const override { return tuner; }
    int32_t initTuner() const override { return mode == kModeDual ? static_cast<int32_t>(kTunerBoth) : tuner; }
    uint32_t servedTuners() const override { return mode == kModeDual ? kTunerBoth : static_cast<uint32_t>(tuner); }
    int32_t resetSlaveFlags(uint32_t tunerArg) override;

    // Dual-tuner mode, each tuner its own (RspDuoTuners.cpp). Init brings
    // both tuners up alike from record A, then tuner B from its own record
    // (and tuner 1 alone again when it uses the AM port, which the common
    // bring-up cannot take); from then on an update programs the tuner it
    // names on that tuner's channel, and one for both tuners programs them
    // alike from record A, which record B then holds too.
    int32_t checkOtherTuners() override;
    int32_t initOtherTuners() override;
    int32_t update(uint32_t tunerArg, uint32_t reason, uint32_t ext1) override;
    // The changes the other tuner's stream has yet to take, taken.
    uint64_t takeOtherChanges();
    // Drops the tuner's pending gain and RF updates that its slave reset
    // requests (the two bytes after the DAB notch of its record) ask for.
    void applySlaveResetFlags(uint32_t tuner);

    // The slave side (master mode): the other tuner programmed and parked
    // through the same bridge, on its own channel.
    // 15 before the master streams (a start pending, announced by kind 0
    // when the master starts); else the slave tuner started (kind 3).
    int32_t initSlave(zovizid_api_RxChannelParamsT* slaveRx);
    // Parks the slave tuner (kind 4); completes a close the master deferred.
    int32_t uninitSlave();
    int32_t updateSlave(uint32_t reason, uint32_t ext1);
    // The master went away: with the slave running only noted, else shut down; kind 5.
    void onMasterGone();
    // While the slave runs the master's uninit and close only note themselves: 16 / true.
    bool deferForSlave(bool fromClose);
    // Exchanges the protocol's channel with c.
    void swapChannel(Channel& c);
    // The other tuner's channel as the protocol last left it.
    const Channel& otherChannel() const { return other; }
    // True while the other tuner's channel is in the protocol (a step of
    // tuner B's or of the slave's, which may wait with the device lock let
    // go): a stream step must then neither program the own tuner nor take
    // the other tuner's channel for its own.
    bool otherChannelIn() const { return otherChannelIn_; }
    // True while a step has another channel than the own in the protocol,
    // or programs both tuners alike: neither tuner's AGC may program then.
    bool channelsBusy() const { return otherChannelIn_ || bothIn_; }

    // The dual GPIO.
    int32_t tunerSelect(uint32_t tunerMask);
    void dualGpioInit(uint32_t tunerMask);
    // The tuner the parameters in the protocol's copy belong to (A for both).
    uint32_t recordTuner() const { return static_cast<uint32_t>(tuner) == kTunerB ? kTunerB : kTunerA; }
    int32_t amPort() const { return rx.rspDuoTunerParams.tuner1AmPortSel; }
    // The IF-mode answer for this side's tuner.
    IfModeAnswer ifMode() const;

    uint32_t mode = kModeSingle;
    uint32_t slaveTuner = 0;  // the other tuner in master mode, else 0
    double duoSampleFreq = 0.0;
    bool is8192 = false;
    uint32_t selectedTuner = 0;  // whose select pattern was written last; 0 none
    uint8_t duoRefGpio13 = 0xFF;
    bool parked = false;  // shut down: tuner words no longer select a tuner
    ModeEvents* modeEvents = nullptr;
    // Tuner B's in dual-tuner mode, the slave's in master mode.
    Channel other;
    bool slaveInitialised = false;
    bool masterStartPending = false;
    bool deferredClose = false;
    bool closeDeferred = false;  // the deferred stop was a close: interface 0 afterwards

private:
    bool otherChannelIn_ = false;
    bool bothIn_ = false;
    zovizid_api_RxChannelParamsT* secondRecord_ = nullptr;
    bool secondDiffers_ = false;  // at the last init: record B was not record A
    int32_t sendDual(const char* function, uint8_t request, uint8_t port, uint8_t byte);
    // The channel in the protocol, as the other tuner's: its state copied,
    // for tuner and record.
    Channel channelFor(uint32_t tuner, zovizid_api_RxChannelParamsT* record);
    // The band for the channel's settings, chosen without I/O.
    void selectChannelBand();
    // The channel in, programmed on its own tuner through a bridge that is
    // up: DC word, DC/IQ and decimation, its switches, band, RF and gain.
    int32_t programChannelTuner();
    // The tuner's switches into the shadows, unsent: tuner 1's AM notch,
    // the broadcast and DAB notches, tuner 2's bias-T.
    void setTunerSwitches(uint32_t tuner);
    int32_t updateBoth(uint32_t reason, uint32_t ext1);
};

}  // namespace zovizid::device::rspduo
