/*
 * Turns register, GPIO and interface writes into USB control requests and moves the receiver
 * between uninitialised, streaming and stopped. Requests go through vendorRequest to the Io
 * object, so attachCore has to run first. Each gain, RF or sample rate update flips a toggle bit
 * and stays pending until the stream echoes the same bit. noteUpdateSent, ackToggles and
 * waitForAck share those flags between the calling thread and the stream thread. Settings that the
 * stream must take up are passed on as one-shot change flags.
 */
#include "core/device/common/rsp/ZudProtocol.h"

#include <cstdarg>
#include <cstring>

#include "core/api/TunerRecord.h"
#include "core/device/common/rsp/StatusWord.h"

namespace zovizid::device::common::rsp {

namespace {
// In a USB request type, bit 7 is the direction and vendorRequest tests it. 0x40 is a vendor
// request to the device, 0xC0 one from it, and 0x01 a standard request to an interface.
constexpr uint8_t kHostToDevice = 0x40;
constexpr uint8_t kDeviceToHost = 0xC0;
constexpr uint8_t kStandardInterface = 0x01;
constexpr uint32_t kAckWaitMs = 25;
// Together with kAckWaitMs this bounds a wait for an acknowledgement at 16 * 25 = 400 ms.
constexpr int kAckWaits = 16;
}  // namespace

// Keeps the pointers it is given, including the file name, so all of them must outlive their use
// here. The parameter records may be null and are tested before use; ioIn is used without a test
// and must not be null.
void ZudProtocol::attachCore(const char* file, zovizid_api_DevParamsT* devParamsIn,
                             zovizid_api_RxChannelParamsT* rxParamsIn, uint8_t* internal, Io* ioIn) {
    sourceFile = file;
    devParams = devParamsIn;
    rxParams = rxParamsIn;
    internalParams = internal;
    io = ioIn;
    appliedGrDb = -1;
    nextSyncSample = -1;
    tuner = 1;
    features = FeatureControls{};
    // Binds the feature controls to this object's own copies, not to the caller's records. It has
    // to follow the assignment above, which replaces the whole object.
    features.bind(ioIn, file, &dev, &rx, rfTest);
}

void ZudProtocol::report(const char* function, int32_t line, int32_t kind, const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportFormatted(io, sourceFile, function, line, kind, format, args);
    va_end(args);
}

// ---- Requests ---------------------------------------------------------------

int32_t ZudProtocol::vendorRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                uint16_t length, uint8_t* out) {
    ControlRequest req;
    req.requestType = requestType;
    req.request = request;
    req.value = value;
    req.index = index;
    // Requests from the host carry no data stage.
    req.length = (requestType & 0x80) ? length : 0;
    // Every transport error becomes 1 here, which is why callers log a fixed 1 as the error code.
    if (io->control(req) != 0) return 1;
    if ((requestType & 0x80) && out != nullptr) {
        // At most 16 bytes are copied, however long the request was, and out must have room for
        // them. On failure out is left untouched.
        std::memcpy(out, req.data, length < 16 ? length : 16);
    }
    return 0;
}

// Spreads a 24-bit value over the request: its low byte goes above the register number in the
// value field, and the upper 16 bits go into the index field. Writing 0x28BB85 to register 0x09
// sends value 0x8509 and index 0x28BB. Bits above the 24th are dropped.
int32_t ZudProtocol::writeRegister(uint8_t reg, uint32_t value) {
    // Words to register 0x09 are announced first. Only the low five bits are compared, so a number
    // such as 0x29 counts as well.
    if ((reg & 0x1F) == 0x09) beforeTunerWord();
    return vendorRequest(kHostToDevice, kReqRegisterWrite, static_cast<uint16_t>((value & 0xFF) << 8 | reg),
                         static_cast<uint16_t>((value >> 8) & 0xFFFF), 0, nullptr);
}

// The expander register goes into the high byte and the data into the low one: register 0x02 with
// byte 0x10 is sent as 0x0210.
int32_t ZudProtocol::writeGpio(uint8_t expanderRegister, uint8_t byte) {
    return vendorRequest(kHostToDevice, kReqGpioWrite, static_cast<uint16_t>(expanderRegister << 8 | byte),
                         0x40, 0, nullptr);
}

int32_t ZudProtocol::writeDualGpio(bool second, uint8_t expanderRegister, uint8_t byte) {
    return vendorRequest(kHostToDevice, second ? kReqDualGpioWrite2 : kReqDualGpioWrite,
                         static_cast<uint16_t>(expanderRegister << 8 | byte), 0x40, 0, nullptr);
}

// The alternate setting travels in the value field and interface 0 in the index field. powerDown
// selects setting 0, bridgeInit the stream format's packetFormat.
int32_t ZudProtocol::setInterface(uint8_t altSetting) {
    return vendorRequest(kStandardInterface, kReqSetInterface, altSetting, 0, 0, nullptr);
}

int32_t ZudProtocol::receiveStartRequest() {
    return vendorRequest(kHostToDevice, kReqReceiveStart, 0, 0, 0, nullptr);
}

int32_t ZudProtocol::receiveStopRequest() {
    return vendorRequest(kHostToDevice, kReqReceiveStop, 0, 0, 0, nullptr);
}

// The tuner word 0x00001C and the word 0 that follows it each get a 1 ms pause before the status
// is read. The four bytes arrive lowest first: 78 56 34 12 gives 0x12345678. On failure out keeps
// its old value.
int32_t ZudProtocol::readStatusWord(uint32_t& out) {
    if (writeRegister(0x09, 0x00001C) != 0) return 1;
    io->sleepMs(1);
    if (writeRegister(0x09, 0x000000) != 0) return 1;
    io->sleepMs(1);
    uint8_t bytes[4] = {};
    if (vendorRequest(kDeviceToHost, kReqStatusWord, 0, 0x0010, 4, bytes) != 0) return 1;
    out = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return 0;
}

int32_t ZudProtocol::writeBridgeWord(uint32_t word, const char* function) {
    if (writeRegister(0x08, word) != 0) {
        report(function, __LINE__, 2, "register 0x08 write failed 0x%08X", 1u);
        return zovizid_api_HwError;
    }
    return 0;
}

// ---- Lifecycle --------------------------------------------------------------

int32_t ZudProtocol::bridgeInit() {
    int32_t result = 0;
    // Set before the request is made, so that close returns the interface to setting 0 if a later
    // step of init fails.
    interfaceSet = true;
    if (setInterface(streamFormat.packetFormat) != 0) {
        result = 1;
    } else if (bridgeReady) {
        // Once the bridge has been set up, a further init needs only this word; the status check
        // and the other registers belong to the first time.
        result = writeRegister(0x09, 0x00000E) != 0 ? 1 : 0;
        if (result == 0) return 0;
    } else {
        bridgeReady = true;
        uint8_t status = 0;
        if (vendorRequest(kDeviceToHost, kReqStatusByte, 0, 0, 1, &status) != 0) {
            // The assignment inside the condition keeps the Io object's own error code as the
            // result. When the stale packets are cleared it yields 0, the condition is false, and
            // control moves on to the register writes in the next branch.
            result = 1;
        } else if ((status & 3) == 2 && (result = io->streamEvent(StreamEventKind::kClearStale)) != 0) {
            // the bridge holds stale packets it could not drop
        } else if (vendorRequest(kDeviceToHost, kReqStatusByte, 0, 0, 1, &status) != 0 ||
                   writeRegister(0x05, 0x00000C) != 0 || writeRegister(0x09, 0x00000E) != 0 ||
                   writeRegister(0x00, 0x000200) != 0 || writeRegister(0x02, 0x004801) != 0) {
            result = 1;
        } else {
            return 0;
        }
    }
    // Only failures get here, since both successful paths return earlier.
    powerDown();
    return result;
}

// The register writes are a best effort and are skipped when the status word cannot be read.
// Interface setting 0 is requested in either case, and its result is the only one returned.
int32_t ZudProtocol::powerDown() {
    uint32_t status = 0;
    if (readStatusWord(status) == 0) {
        common::rsp::StatusFields fields;
        common::rsp::decodeStatusWord(fields, status);
        int32_t first = 0, second = 0;
        // The first two words depend on the status just read, so the read cannot be moved below
        // this point.
        common::rsp::tunerInitWords(fields, 0, first, second);
        const uint32_t words[] = {static_cast<uint32_t>(first), static_cast<uint32_t>(second), 0x063000,
                                  0x00800E};
        bool ok = true;
        for (uint32_t w : words) {
            // The first failed write ends the sequence, and ok then also holds back the writes to
            // registers 0x03 and 0x05.
            if (!ok) break;
            ok = writeRegister(0x09, w) == 0;
        }
        if (ok) ok = writeRegister(0x03, 0x091300) == 0;
        if (ok) writeRegister(0x05, 0x000004);
    }
    const int32_t rc = setInterface(0);
    // Cleared even if the request failed, so close does not send it a second time.
    interfaceSet = false;
    return rc;
}

// The transport starts before the bridge is told to send, so the host is already receiving when
// the first packets come. Either failure returns 7 and leaves the state unchanged.
int32_t ZudProtocol::start(bool resync) {
    const int32_t e = io->streamEvent(StreamEventKind::kStart);
    if (e != 0) {
        report("start", __LINE__, 0, "stream setup failed 0x%08X", static_cast<uint32_t>(e));
        return 7;
    }
    if (receiveStartRequest() != 0) {
        report("start", __LINE__, 0, "receive start failed 0x%08X", 1u);
        // The transport was started for nothing: stop it again so a retry
        // finds the stream as it was.
        io->streamEvent(StreamEventKind::kStop);
        return 7;
    }
    if (resync) {
        // A failed resync is only logged: the stream is already running and the call still
        // succeeds.
        const int32_t r = resyncToggles();
        if (r != 0) report("start", __LINE__, 0, "toggle-state update failed %d", r);
    }
    state = ProtocolState::kStreaming;
    return 0;
}

void ZudProtocol::stopTransportAndReceive() {
    // In bulk mode the transport stops first and the pipe is drained after
    // the bridge stopped sending; otherwise the bridge stops first.
    if (bulkMode()) {
        io->streamEvent(StreamEventKind::kStop);
        receiveStopRequest();
        io->streamEvent(StreamEventKind::kDrain);
    } else {
        receiveStopRequest();
        io->streamEvent(StreamEventKind::kStop);
    }
}

void ZudProtocol::stopReceive() {
    stopTransportAndReceive();
    state = ProtocolState::kStopped;
}

// Stops a running stream first, then switches off bias T and shuts down the tuners before
// powerDown releases the interface. It returns 0 whatever those steps report, and the state ends
// as uninitialised so that init can run again.
int32_t ZudProtocol::uninit(bool emitEvent) {
    if (state == ProtocolState::kUninitialised) return zovizid_api_NotInitialised;
    if (state == ProtocolState::kStreaming) stopReceive();
    if (emitEvent) io->emitOverloadCorrected(servedTuners());
    switchBiasTOff();
    shutDownTuners();
    powerDown();
    state = ProtocolState::kUninitialised;
    return 0;
}

// Unlike uninit, this sends no event and may be called in any state, also more than once.
void ZudProtocol::close() {
    if (state != ProtocolState::kUninitialised) {
        if (state == ProtocolState::kStreaming) stopReceive();
        switchBiasTOff();
        shutDownTuners();
        powerDown();
        state = ProtocolState::kUninitialised;
    }
    // powerDown has already cleared the flag if it ran. This catches an init that failed after
    // bridgeInit selected the interface, where the state never left uninitialised.
    if (interfaceSet) {
        setInterface(0);
        interfaceSet = false;
    }
}

// The zero toggles are only a starting point; resyncToggles later loads the values the bridge
// really echoes.
void ZudProtocol::resetState() {
    state = ProtocolState::kUninitialised;
    features.resetShadows();
    rfToggle = fsToggle = gainToggle = 0;
    rfPending = fsPending = gainPending = false;
    gainOutstanding = 0;
    gainReport = rfReport = fsReport = false;
    syncPeriod = 0;
    nextSyncSample = -1;
}

// ---- Update handshake -------------------------------------------------------

bool& ZudProtocol::pendingFlag(int32_t kind) {
    // Any kind other than gain and RF is taken as the sample rate. The result is a reference, so
    // callers set and clear the flag through it.
    return kind == common::rsp::kUpdateGain ? gainPending
                                            : (kind == common::rsp::kUpdateRf ? rfPending : fsPending);
}

uint8_t& ZudProtocol::resetFlag(int32_t kind) {
    return kind == common::rsp::kUpdateGain ? dev.resetFlags.resetGainUpdate
                                            : (kind == common::rsp::kUpdateRf ? dev.resetFlags.resetRfUpdate
                                                                              : dev.resetFlags.resetFsUpdate);
}

// Call this once the update's writes have succeeded. The flipped toggle is the value to expect
// back: from 0 it becomes 1, and the update stays pending until the stream shows 1.
void ZudProtocol::noteUpdateSent(int32_t kind) {
    uint8_t& toggle = kind == common::rsp::kUpdateGain
                          ? gainToggle
                          : (kind == common::rsp::kUpdateRf ? rfToggle : fsToggle);
    bool& reportFlag = kind == common::rsp::kUpdateGain
                           ? gainReport
                           : (kind == common::rsp::kUpdateRf ? rfReport : fsReport);
    toggle ^= 1;
    // Remembers the tuner of the first gain update in a run; those added while others are
    // outstanding do not change it.
    if (kind == common::rsp::kUpdateGain && (!gainPending || gainOutstanding == 0)) gainFirstTuner = tuner;
    if (kind == common::rsp::kUpdateRf) rfPendingTuner = tuner;
    pendingFlag(kind) = true;
    if (kind == common::rsp::kUpdateGain) ++gainOutstanding;
    // The report flag goes along with this one update and is cleared straight after, so it must be
    // raised again for the next.
    io->notePendingUpdate(kind, toggle, reportFlag);
    reportFlag = false;
}

// Makes room for another update of this kind and always returns with room made. If the context
// cannot sleep there is no wait, and an update still outstanding is given up at once.
void ZudProtocol::waitForAck(int32_t kind) {
    bool& pending = pendingFlag(kind);
    // A model that takes more than one gain update at a time waits only when all are taken.
    auto busy = [&] { return pending && (kind != common::rsp::kUpdateGain || gainOutstanding >= gainSlotLimit()); };
    if (!busy()) return;
    if (io->canSleep()) {
        // The wait lets go of the device lock, so the stream thread can
        // acknowledge the toggle in the meantime; its acknowledgement wakes it.
        io->waitUntil(kAckWaits * kAckWaitMs, [&] { return !busy(); });
    }
    if (busy()) {
        // Marking the kind lets abandonPendingUpdates do the work; it also handles other kinds
        // whose reset flag is set in dev.
        resetFlag(kind) = 1;
        abandonPendingUpdates();
    }
}

// Takes the echoed toggles in the order gain, RF, sample rate. A value that does not match yet
// leaves its update pending, so this can be called repeatedly with old values.
void ZudProtocol::ackToggles(const uint8_t toggles[3]) {
    if (gainPending && toggles[0] == gainToggle) {
        gainPending = false;
        // One match settles all outstanding gain updates, not just one of them.
        gainOutstanding = 0;
    }
    if (rfPending && toggles[1] == rfToggle) rfPending = false;
    if (fsPending && toggles[2] == fsToggle) fsPending = false;
}

void ZudProtocol::abandonPendingUpdates() {
    for (int32_t kind = 0; kind < 3; ++kind) {
        uint8_t& flag = resetFlag(kind);
        if (!flag) continue;
        flag = 0;
        uint8_t& toggle = kind == common::rsp::kUpdateGain
                              ? gainToggle
                              : (kind == common::rsp::kUpdateRf ? rfToggle : fsToggle);
        // Undoes the flip made when the update was sent. Having gone from 0 to 1 without an echo,
        // the toggle returns to 0, so the next update expects 1 again.
        toggle ^= 1;
        pendingFlag(kind) = false;
        if (kind == common::rsp::kUpdateGain) gainOutstanding = 0;
        io->clearPendingUpdate(kind);
    }
}

// Leaves the toggles alone, unlike abandonPendingUpdates, and does not tell the Io object.
void ZudProtocol::clearPendingUpdates() {
    rfPending = fsPending = gainPending = false;
    gainOutstanding = 0;
}

int32_t ZudProtocol::resyncToggles() {
    uint8_t toggles[3] = {};
    const int32_t r = io->readToggles(toggles);
    if (r != 0) {
        report("resyncToggles", __LINE__, 2, "stream read failed err=%d", r);
        return r;
    }
    // The echoed values become the new reference, so updates sent earlier can no longer be matched
    // and are dropped here and in the Io object. If the read failed, nothing has changed.
    gainToggle = toggles[0];
    rfToggle = toggles[1];
    fsToggle = toggles[2];
    clearPendingUpdates();
    for (int32_t kind = 0; kind < 3; ++kind) io->clearPendingUpdate(kind);
    return 0;
}

// ---- Copies and change flags ------------------------------------------------

bool ZudProtocol::bulkMode() const {
    uint32_t mode = 0;
    // The bytes are copied because the caller may have stored a number the enum does not have.
    // Anything but the bulk value counts as not bulk.
    std::memcpy(&mode, &dev.mode, sizeof mode);
    return mode == zovizid_api_BULK;
}

void ZudProtocol::refreshDevParams() {
    if (devParams != nullptr) dev = *devParams;
}

void ZudProtocol::refreshRxParams() {
    // Goes through loadTunerRecord rather than a plain copy, because the stream thread may be
    // writing gain fields into the same record. Without a record the last copy stays in force.
    if (rxParams != nullptr) rx = loadTunerRecord(*rxParams);
}

// This and takeStreamChanges clear the same restart flag, so whichever runs first is the one that
// reports it.
uint64_t ZudProtocol::takeDeviceChanges() {
    const uint64_t v = streamRestarted ? static_cast<uint64_t>(kChangeStreamRestarted) : 0u;
    streamRestarted = 0;
    return v;
}

uint64_t ZudProtocol::takeStreamChanges() {
    auto bit = [](uint8_t flag, StreamChange change) { return flag ? static_cast<uint64_t>(change) : 0u; };
    // The flags are gathered before they are cleared, so each change is handed out once. A new
    // flag needs both its bit here and its reset below, or it would be lost or reported again on
    // every call.
    const uint64_t v = bit(streamRestarted, kChangeStreamRestarted) | bit(ifChanged, kChangeIf) |
                       bit(dcIqChanged, kChangeDcIq) | bit(decimationChanged, kChangeDecimation) |
                       bit(agcConfigured, kChangeAgcConfigured) | bit(agcJustEnabled, kChangeAgcJustEnabled) |
                       bit(agcRearmed, kChangeAgcRearmed) | bit(overloadAcked, kChangeOverloadAcked);
    streamRestarted = ifChanged = dcIqChanged = decimationChanged = 0;
    agcConfigured = agcJustEnabled = agcRearmed = overloadAcked = 0;
    return v;
}

}  // namespace zovizid::device::common::rsp
