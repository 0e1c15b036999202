// The RSP1 and RSP1A protocol: the vendor requests of the USB bridge, the
// tuner, gain, sample-rate and band programming, the toggle-acknowledged
// updates and the RSP1A's GPIO switches. It has no lock and no I/O of its
// own: the driver calls it under its device mutex, and every request, wait,
// event and report goes through the Io.
#pragma once

#include <cstdint>

#include "core/device/common/rsp/BandRecord.h"
#include "core/device/common/rsp/GainFigures.h"
#include "core/device/common/rsp/Io.h"
#include "core/device/common/rsp/ProtocolState.h"
#include "core/device/common/rsp/StreamChanges.h"
#include "core/device/common/rsp/StreamFormat.h"
#include "core/device/common/rsp/UpdateReason.h"
#include "core/device/common/rsp/UpdateSteps.h"
#include "zovizid_api.h"

namespace zovizid::device::rsp1a {

using common::rsp::BandRecord;
using common::rsp::ControlRequest;
using common::rsp::Io;
using common::rsp::ProtocolState;
using common::rsp::StepFailure;
using common::rsp::StreamChange;
using common::rsp::StreamEventKind;
using common::rsp::StreamFormat;
using common::rsp::UpdatePass;
using enum common::rsp::UpdateReason;
using enum common::rsp::StreamChange;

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

class Protocol {
public:
    static constexpr const char* kSourceFile = "src/core/device/rsp1a/Rsp1aProtocol";

    // Lifecycle (Rsp1aProtocol.cpp, Rsp1aInit.cpp).
    void attach(bool hwVersionIsRsp1, zovizid_api_DevParamsT* devParams,
                zovizid_api_RxChannelParamsT* rxParams, uint8_t* internalParams, Io* io);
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
    int32_t writeBridgeGpio();

    // Update handshake.
    int32_t resyncToggles();
    void ackToggles(const uint8_t toggles[3]);
    void abandonPendingUpdates();
    void clearPendingUpdates();

    // Copies of the caller's records and the change flags.
    void refreshDevParams();
    void refreshRxParams();
    uint64_t takeStreamChanges();

    // Tuner (Rsp1aTuner.cpp).
    int32_t selectBand(BandRecord& out);
    int32_t applyLoMode();
    int32_t applyTunerDc();
    int32_t programRf();
    int32_t programSampleRate();
    int32_t programBand(bool bwOnly);
    // Makes a selected band the tuner's and programs it (Rsp1aUpdate.cpp).
    int32_t adoptBand(const BandRecord& selected, bool bwOnly);
    // Selects the band the current settings call for, then adopts it.
    int32_t reselectBand(bool bwOnly);
    int32_t programSyncUpdate();
    int32_t syncUpdate(int32_t sampleHint);
    void refreshIfOutput();
    int32_t programRfWhenAcked();
    int32_t programSampleRateWhenAcked();
    int32_t programRfAndSampleRate();

    // Gain (Rsp1aGainProgramming.cpp).
    int32_t programGain(bool skipCheck);
    int32_t applyAgcGain(int32_t gRdB);
    int32_t configureAgc();
    common::rsp::GainFigures gainFigures(int32_t gRdB, int32_t lnaState) const;

    // Update dispatch and the RSP1A's switches (Rsp1aUpdate.cpp).
    int32_t update(uint32_t tuner, uint32_t reasonForUpdate, uint32_t updateExt1);
    int32_t internalUpdate(uint32_t flags);
    // The update's rows (Rsp1aUpdate.cpp) and what runs after them.
    int32_t sampleRateStep(UpdatePass& pass);
    int32_t rfStep(UpdatePass& pass);
    int32_t gainLimitsStep();
    int32_t loModeStep();
    void resetUpdateFlags();
    void takeDcIqSettings();
    int32_t gainAfterUpdate();
    int32_t rsp1aBiasT(bool write, bool forceOff);
    int32_t rsp1aDabNotch(bool write);
    int32_t rsp1aBroadcastNotch(bool write);
    int32_t rsp1aRfTest(bool write);
    // Sets an active-low switch bit of expander register 0x13 and, when asked,
    // writes the register; a failed write is reported under `function`.
    int32_t writeRsp1aSwitch(const char* function, uint8_t bit, bool on, bool write);

    bool isRsp1a() const { return hwVersion != 1; }
    // The transfer mode is bulk (1); read as a number, since the caller's
    // record may hold any value in the enum.
    bool bulkMode() const;

    // Members, in the order the driver family keeps them.
    int32_t initStage = 0;  // why the last init failed: 1 check, 2 format, 3 hardware, 4 start
    StepFailure failedStep{};  // the step the last update failed in
    uint8_t hwVersion = 0xFF;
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
    // GPIO expander images. Only the RSP1A's two are ever written by this
    // protocol; the others are kept so the layout matches the family's.
    uint8_t gpioRsp1a12 = 0xFF;
    uint8_t gpioRsp1a13 = 0xFF;
    uint8_t gpioRsp2_12 = 0;
    uint8_t gpioRsp2_13 = 0;
    uint8_t gpioDuoA12 = 0x9F;
    uint8_t gpioDuoB12 = 0xFF;
    uint8_t gpioDuoB13 = 0xFF;
    uint8_t gpioDx12 = 0xFF;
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
    bool gainReport = false, rfReport = false, fsReport = false;
    int32_t syncPeriod = 0;
    int32_t nextSyncSample = -1;
    uint8_t streamRestarted = 0, ifChanged = 0, dcIqChanged = 0, decimationChanged = 0;
    uint8_t agcConfigured = 0, agcJustEnabled = 0, agcRearmed = 0, overloadAcked = 0;
    int32_t agcPrevious = 0;
    int32_t tuner = 1;

    // Helpers shared by the operations' files.
    void report(const char* function, int32_t line, int32_t kind, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    int32_t validateParams(const zovizid_api_DevParamsT& d, const zovizid_api_RxChannelParamsT& r);
    int32_t initHardware();
    // Waits for the pending update of a kind, abandoning it after 16 waits of 25 ms.
    void waitForAck(int32_t kind);
    bool& pendingFlag(int32_t kind);
    uint8_t& resetFlag(int32_t kind);
    // Notes a successful write of a kind: toggle flipped, pending set, driver told.
    void noteUpdateSent(int32_t kind);
    int32_t writeTunerWord(bool sync, int32_t word);
    // Writes the RSP1A expander registers in order; the first failure is the result.
    int32_t writeRsp1aGpioGroup(bool withZeroRegisters);
    void copyGainToCaller();
    int32_t programDecimationShift() const;
    // Stops the transport and the bridge's receive in the order the transfer
    // mode needs; the state is the caller's to set.
    void stopTransportAndReceive();
    int32_t writeSyncSample(uint32_t sample);
};

}  // namespace zovizid::device::rsp1a
