// The protocol every ZUD model speaks: the vendor requests of the USB
// bridge, the tuner, gain, sample-rate and band programming, the
// toggle-acknowledged updates, the update table and the family of feature
// controls. A model's protocol derives from it and fills in what differs
// between models (LNA tables, gain word, GPIO bits of band and gain, its own
// feature controls and its rows of the update). It has no lock and no I/O of
// its own: the driver calls it under its device mutex, and every request,
// wait, event and report goes through the Io.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/BandRecord.h"
#include "core/device/common/rsp/FeatureControls.h"
#include "core/device/common/rsp/GainFigures.h"
#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/Io.h"
#include "core/device/common/rsp/ProtocolState.h"
#include "core/device/common/rsp/StreamChanges.h"
#include "core/device/common/rsp/StreamFormat.h"
#include "core/device/common/rsp/UpdateReason.h"
#include "core/device/common/rsp/UpdateSteps.h"
#include "zovizid_api.h"

namespace zovizid::device::common::rsp {


// Bridge requests (bRequest).
enum BridgeRequest : uint8_t {
    kReqRegisterWrite = 0x41,
    kReqStatusWord = 0x42,
    kReqReceiveStart = 0x43,
    kReqReceiveStop = 0x45,
    kReqStatusByte = 0x48,
    kReqGpioWrite = 0x49,
    kReqDualGpioWrite = 0x4A,
    kReqDualGpioWrite2 = 0x4B,
    kReqSetInterface = 0x0B,
};

// The model a row of the update table acts for; a row of the core acts for all.
enum ModelBit : uint8_t {
    kModelRsp1 = 0x01,
    kModelRsp1a = 0x02,
    kModelRsp1b = 0x04,
    kModelRsp2 = 0x08,
    kModelRspDuo = 0x10,
    kModelRspDx = 0x20,
    kModelsAll = 0x3F,
};

// What a model's LNA table makes of a gain reduction and an LNA state: the
// gain field of the tuner's gain word and the total reduction (dB).
struct GainSetting {
    int32_t code = 0;
    int32_t totalReduction = 0;
};

class ZudProtocol {
public:
    virtual ~ZudProtocol() = default;
    ZudProtocol() = default;
    ZudProtocol(const ZudProtocol&) = default;
    ZudProtocol& operator=(const ZudProtocol&) = default;

    // ---- What a model fills in -------------------------------------------------

    // The model's bit in the update table.
    virtual uint8_t modelBit() const = 0;
    // The highest LNA state the parameter check accepts.
    virtual int32_t lnaStateTop() const = 0;
    // Whether an LNA state may be used in the tuned band (the model's limits).
    virtual bool lnaStateAllowed(int32_t lnaState) const = 0;
    // Hardware init's first write, before the bridge is set up.
    virtual int32_t bridgeSetUp() = 0;
    // Hardware init: the model's own feature bits into the shadows, unsent.
    virtual void computeFeatureBits() = 0;
    // Uninit and close: the model's bias-T off, written; a failure is only reported.
    virtual void switchBiasTOff() = 0;
    // The tuner gain field and total reduction for a reduction and a state.
    virtual GainSetting gainSetting(int32_t gRdB, int32_t lnaState) const = 0;
    // The front-end bits of a programmed state: shadows updated and written;
    // 0 or non-zero when a write failed.
    virtual int32_t writeGainGpio(int32_t lnaState) = 0;
    // The band's GPIO bits after the register 0x09 word: 0 or an API code.
    virtual int32_t writeBandGpio() = 0;
    // The register 0x09 band word as the model sends it.
    virtual int32_t adjustBandWord(int32_t word) const { return word; }
    // The RF check before programming: 0 or 3, reported.
    virtual int32_t checkRfRange(double rfHz);
    // The refused-gain message.
    virtual void reportGainOutOfRange(int32_t gRdB, int32_t lnaState);
    virtual GainFigures gainFigures(int32_t gRdB, int32_t lnaState) const = 0;
    // The internal-update flags the model acts on.
    virtual uint32_t internalFlagsActedOn() const = 0;
    // How the converter's samples map to the stream's for the synchronous
    // update: the low-IF plan of the IF, bandwidth and rate.
    virtual LowIfFactors syncRateFactors() const;
    // Whether an update leaves the gain to the AGC (AGC on) instead of
    // programming it.
    virtual bool gainFollowsAgc() const { return rx.ctrlParams.agc.enable != 0; }
    // Whether the stream carries the tuner's low IF as real samples (the
    // packet format for a low IF) rather than I/Q pairs.
    virtual bool lowIfStream() const { return rx.tunerParams.ifType != 0; }
    // Gain updates that may be outstanding at once.
    virtual int32_t gainSlotLimit() const { return 1; }
    // Uninit and close, after the bias-T is off and before the power-down:
    // a model's own tuner shut-down.
    virtual void shutDownTuners() {}
    // A sample-rate update the model's current mode does not allow: 0, or the
    // code with the refusal reported.
    virtual int32_t refuseSampleRateChange() { return 0; }
    // The model's own check of the device sample rate at init: 0 or 3, reported.
    virtual int32_t checkDeviceRate(double /*fsHz*/) { return 0; }
    // Before each tuner word (register 0x09): a model with more than one
    // tuner on the serial interface selects its own.
    virtual void beforeTunerWord() {}
    // The tuner init programs (and names in its reports).
    virtual int32_t initTuner() const { return 1; }
    // The tuner an update programs, from the caller's tuner argument.
    virtual int32_t updateTuner(uint32_t tunerArg) const { return static_cast<int32_t>(tunerArg); }
    // A model with more tuners than the one init programs: the others'
    // parameters checked with init's own (0 or 3, reported), and the others
    // brought up once init's tuner is (0 or an API code).
    virtual int32_t checkOtherTuners() { return 0; }
    virtual int32_t initOtherTuners() { return 0; }
    // The tuners the receiver streams for this side: the tuner uninit's
    // overload-corrected event names.
    virtual uint32_t servedTuners() const { return static_cast<uint32_t>(tuner); }
    // The RSPduo slave's "reset update flags" request (extension bit 0x40)
    // for the update's tuner: 0, or 17 where there is no slave tuner of
    // that number.
    virtual int32_t resetSlaveFlags(uint32_t /*tunerArg*/) { return zovizid_api_InvalidMode; }

    // ---- Shared by every model ---------------------------------------------------

    // Binds the protocol to its records and Io, zeroing the state.
    void attachCore(const char* file, zovizid_api_DevParamsT* devParams, zovizid_api_RxChannelParamsT* rxParams,
                    uint8_t* internalParams, Io* io);

    // Lifecycle (ZudProtocol.cpp, ZudInit.cpp).
    int32_t init();
    int32_t uninit(bool emitEvent);
    void close();
    int32_t bridgeInit();
    int32_t powerDown();
    int32_t start(bool resync);
    void stopReceive();
    void resetState();

    // Requests.
    int32_t writeRegister(uint8_t reg, uint32_t value);
    int32_t writeGpio(uint8_t expanderRegister, uint8_t byte);
    int32_t writeDualGpio(bool second, uint8_t expanderRegister, uint8_t byte);
    int32_t setInterface(uint8_t altSetting);
    int32_t receiveStartRequest();
    int32_t receiveStopRequest();
    int32_t vendorRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint16_t length, uint8_t* out);
    int32_t readStatusWord(uint32_t& out);
    // Bridge register 0x08 (its GPIO word): 0, or 7 reported at detail
    // severity under function.
    int32_t writeBridgeWord(uint32_t word, const char* function);

    // Update handshake.
    int32_t resyncToggles();
    void ackToggles(const uint8_t toggles[3]);
    void abandonPendingUpdates();
    void clearPendingUpdates();

    // Copies of the caller's records and the change flags.
    void refreshDevParams();
    void refreshRxParams();
    uint64_t takeStreamChanges();
    // Only the change that concerns the whole receiver (a restarted stream).
    uint64_t takeDeviceChanges();

    // Tuner (ZudTuner.cpp).
    virtual int32_t selectBand(BandRecord& out);
    int32_t applyLoMode();
    int32_t applyTunerDc();
    virtual int32_t programRf();
    int32_t programSampleRate();
    virtual int32_t programBand(bool bwOnly);
    // Makes a selected band the tuner's and programs it (ZudUpdate.cpp).
    int32_t adoptBand(const BandRecord& selected, bool bwOnly);
    // Selects the band the current settings call for, then adopts it.
    int32_t reselectBand(bool bwOnly);
    int32_t programSyncUpdate();
    int32_t syncUpdate(int32_t sampleHint);
    virtual void refreshIfOutput();
    int32_t programRfWhenAcked();
    int32_t programSampleRateWhenAcked();
    int32_t programRfAndSampleRate();

    // Gain (ZudGain.cpp).
    virtual int32_t programGain(bool skipCheck);
    int32_t applyAgcGain(int32_t gRdB);
    int32_t configureAgc();
    // Puts the current gain figures into the copy and the caller's record and
    // tells the client: after the RF moved.
    void refreshGainFigures();

    // Update dispatch (ZudUpdate.cpp). A model with more than one tuner
    // routes the caller's tuner argument to the tuner's channel first.
    virtual int32_t update(uint32_t tuner, uint32_t reasonForUpdate, uint32_t updateExt1);
    int32_t internalUpdate(uint32_t flags);
    // The update's rows (Rsp1aUpdate.cpp) and what runs after them.
    int32_t sampleRateStep(UpdatePass& pass);
    int32_t rfStep(UpdatePass& pass);
    int32_t gainLimitsStep();
    int32_t loModeStep();
    void resetUpdateFlags();
    void takeDcIqSettings();
    int32_t gainAfterUpdate();
    // Programs the band in full, as for an RF change: the AM port's step.
    int32_t programBandInFull();
    // The transfer mode is bulk (1); read as a number, since the caller's
    // record may hold any value in the enum.
    bool bulkMode() const;

    // Members, in the order the driver family keeps them.
    const char* sourceFile = "";  // the model protocol's source, for error records
    int32_t initStage = 0;  // why the last init failed: 1 check, 2 format, 3 hardware, 4 start
    StepFailure failedStep{};  // the step the last update failed in
    zovizid_api_DevParamsT* devParams = nullptr;
    zovizid_api_RxChannelParamsT* rxParams = nullptr;
    uint8_t* internalParams = nullptr;  // 16 bytes: RSP1A RF-test enable and source, RSPduo RF test
    Io* io = nullptr;
    zovizid_api_DevParamsT dev{};
    zovizid_api_RxChannelParamsT rx{};
    uint8_t rfTest[16] = {};
    ProtocolState state = ProtocolState::kUninitialised;
    bool interfaceSet = false;
    bool bridgeReady = false;
    // The GPIO shadows and the controls of every model; bound to dev, rx and rfTest.
    FeatureControls features;
    StreamFormat streamFormat{};
    BandRecord band{};
    int32_t loState = 0;
    bool bandReinit = false;
    double ifHz = 0.0;
    double programmedRfHz = 0.0;
    uint16_t appliedDc = 0;  // dcCal | speedUp << 8
    int32_t appliedGrDb = -1;
    int32_t lnaGrDb = 0;
    int32_t decimationShift = 0;
    int32_t ifKHz = 0;
    uint8_t rfToggle = 0, fsToggle = 0, gainToggle = 0;
    bool rfPending = false, fsPending = false, gainPending = false;
    int32_t gainOutstanding = 0;  // gain updates sent and not acknowledged
    // The tuners whose updates are outstanding: of the first gain update
    // sent, and of the RF update (0 when none).
    int32_t gainFirstTuner = 0, rfPendingTuner = 0;
    bool gainReport = false, rfReport = false, fsReport = false;
    int32_t syncPeriod = 0;
    int32_t nextSyncSample = -1;
    uint8_t streamRestarted = 0, ifChanged = 0, dcIqChanged = 0, decimationChanged = 0;
    uint8_t agcConfigured = 0, agcJustEnabled = 0, agcRearmed = 0, overloadAcked = 0;
    int32_t agcPrevious = 0;
    int32_t tuner = 1;
    // While the stream thread programs a gain: the gain fields as the driver
    // last left them in the caller's record (see copyGainToCaller).
    const zovizid_api_GainT* callerGainBase = nullptr;

    // Helpers shared by the operations' files.
    void report(const char* function, int32_t line, int32_t kind, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    int32_t validateParams(const zovizid_api_DevParamsT& d, const zovizid_api_RxChannelParamsT& r);
    // The fields an update with these reason and extension bits takes from
    // the records, checked as validateParams checks them (ZudInit.cpp).
    int32_t validateUpdatedFields(const zovizid_api_DevParamsT& d, const zovizid_api_RxChannelParamsT& r,
                                  uint32_t reasons, uint32_t ext1);
    // Before an update takes anything from the caller's records: the first
    // field its bits would take out of range, reported; 0 when none
    // (ZudUpdate.cpp).
    int32_t refusedUpdate(uint32_t tuner, uint32_t reasonForUpdate, uint32_t updateExt1);
    int32_t initHardware();
    // Waits for the pending update of a kind, abandoning it after 16 waits of 25 ms.
    void waitForAck(int32_t kind);
    bool& pendingFlag(int32_t kind);
    uint8_t& resetFlag(int32_t kind);
    // Notes a successful write of a kind: toggle flipped, pending set, driver told.
    void noteUpdateSent(int32_t kind);
    int32_t writeTunerWord(bool sync, int32_t word);
    // Writes port 0x12 and 0x13 bytes in order, then with latch the bridge's
    // latch writes (ports 0x00 and 0x01); every write is made, the first
    // failure is the result.
    int32_t writeGpioGroup(uint8_t byte12, uint8_t byte13, bool latch);
    // Writes the applied gain back into the caller's record (when there is one).
    void copyGainToCaller();
    // The gain figures of gRdB at the record's LNA state: into the copy, to
    // the caller's record (with wholeGain the whole gain block, else the
    // figures only), and out to the client as a gain change.
    void publishGain(int32_t gRdB, bool wholeGain);
    void storeGainValues();
    int32_t programDecimationShift() const;
    // Stops the transport and the bridge's receive in the order the transfer
    // mode needs; the state is the caller's to set.
    void stopTransportAndReceive();
    int32_t writeSyncSample(uint32_t sample);
};

}  // namespace zovizid::device::common::rsp
