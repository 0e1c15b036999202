/*
 * Drives the front-end switches through shadow copies of the bridge's GPIO bytes. bind() has to
 * come first, since the controls read the caller's settings through its pointers, and
 * resetShadows() sets the starting bytes. A control works out its bits from the records, changes
 * them in the shadow even when send is false, and otherwise hands the whole byte to sendGpio().
 * Several changes can therefore be gathered and go out with a later write to the same port. A
 * failed write does not undo the shadow.
 */
#include "core/device/common/rsp/FeatureControls.h"

#include <cstdarg>
#include <cstring>
#include <iterator>

namespace zovizid::device::common::rsp {

namespace {

constexpr uint16_t kGpioIndex = 0x0040;

}  // namespace

// Keeps pointers, not copies: the records must outlive their use here, and a change to them is
// seen by the next control without another bind.
void FeatureControls::bind(Io* io, const char* sourceFile, const zovizid_api_DevParamsT* dev,
                           const zovizid_api_RxChannelParamsT* rx, const uint8_t* rfTest) {
    io_ = io;
    sourceFile_ = sourceFile;
    dev_ = dev;
    rx_ = rx;
    rfTest_ = rfTest;
}

// Changes the shadows without sending anything. For an active-low bit 1 means off, so a bit that
// 0x00 or 0x9F leaves clear counts as on until its control has run.
void FeatureControls::resetShadows() {
    rsp1aGpio12 = 0xFF;
    rsp1aGpio13 = 0xFF;
    rsp2Gpio12 = 0x00;
    rsp2Gpio13 = 0x00;
    duoRefGpio12 = 0x9F;
    duoGpio12 = 0xFF;
    duoGpio13 = 0xFF;
    dxGpio12 = 0xFF;
}

void FeatureControls::report(const char* function, int32_t line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportFormatted(io_, sourceFile_, function, line, 0, format, args);
    va_end(args);
}

int32_t FeatureControls::rfTestWord(int index) const {
    int32_t v = 0;
    // Copied bytewise because a byte pointer promises no alignment for a 32-bit read; index 2
    // starts at byte 8. Without a block the word reads as 0.
    if (rfTest_ != nullptr) std::memcpy(&v, rfTest_ + 4 * index, sizeof v);
    return v;
}

int32_t FeatureControls::sendGpio(const char* function, uint8_t request, uint8_t port, uint8_t byte) {
    ControlRequest req;
    req.requestType = 0x40;
    req.request = request;
    // Port and data share the value field, so no data stage is needed: port 0x13 with byte 0xEF
    // gives 0x13EF.
    req.value = static_cast<uint16_t>(port << 8 | byte);
    req.index = kGpioIndex;
    // A missing io_ counts as a failed write.
    if (io_ != nullptr && io_->control(req) == 0) return 0;
    // The message carries 1 whatever the transfer returned: callers match it.
    if (request == kGpioWrite) {
        report(function, __LINE__, "GPIO write failed 0x%08X", 1u);
    } else {
        report(function, __LINE__, "dual GPIO write failed 0x%08X", 1u);
    }
    return zovizid_api_HwError;
}

// ---- The one-bit switches ------------------------------------------------------

struct FeatureControls::SwitchRow {
    const char* function;  // names a failed write
    uint8_t request;
    uint8_t port;
    uint8_t bit;  // active low
    // A pointer to member lets the one static table name a shadow byte that setSwitch() then looks
    // up in its own object.
    uint8_t FeatureControls::*byte;
    // Reads the bound records at the time of the call. The rows take exactly 1 as on; any other
    // value means off.
    bool (*on)(const FeatureControls& c);
};

// clang-format off
const FeatureControls::SwitchRow FeatureControls::kSwitches[] = {
    {"rsp1aBiasT",          kGpioWrite,      0x13, 0x10, &FeatureControls::rsp1aGpio13,
     [](const FeatureControls& c) { return c.rx_->rsp1aTunerParams.biasTEnable == 1; }},
    {"rsp1aDabNotch",       kGpioWrite,      0x13, 0x01, &FeatureControls::rsp1aGpio13,
     [](const FeatureControls& c) { return c.dev_->rsp1aParams.rfDabNotchEnable == 1; }},
    {"rsp1aBroadcastNotch", kGpioWrite,      0x13, 0x04, &FeatureControls::rsp1aGpio13,
     [](const FeatureControls& c) { return c.dev_->rsp1aParams.rfNotchEnable == 1; }},
    {"rsp1bBiasT",          kGpioWrite,      0x12, 0x02, &FeatureControls::rsp1aGpio12,
     [](const FeatureControls& c) { return c.rx_->rsp1aTunerParams.biasTEnable == 1; }},
    {"rsp1bDabNotch",       kGpioWrite,      0x12, 0x40, &FeatureControls::rsp1aGpio12,
     [](const FeatureControls& c) { return c.dev_->rsp1aParams.rfDabNotchEnable == 1; }},
    {"rsp1bBroadcastNotch", kGpioWrite,      0x12, 0x10, &FeatureControls::rsp1aGpio12,
     [](const FeatureControls& c) { return c.dev_->rsp1aParams.rfNotchEnable == 1; }},
    {"rsp2BiasT",           kGpioWrite,      0x13, 0x01, &FeatureControls::rsp2Gpio13,
     [](const FeatureControls& c) { return c.rx_->rsp2TunerParams.biasTEnable == 1; }},
    {"rspDxBiasT",          kGpioWrite,      0x12, 0x02, &FeatureControls::dxGpio12,
     [](const FeatureControls& c) { return c.dev_->rspDxParams.biasTEnable == 1; }},
    {"rspDxBroadcastNotch", kGpioWrite,      0x12, 0x10, &FeatureControls::dxGpio12,
     [](const FeatureControls& c) { return c.dev_->rspDxParams.rfNotchEnable == 1; }},
    {"rspDxDabNotch",       kGpioWrite,      0x12, 0x40, &FeatureControls::dxGpio12,
     [](const FeatureControls& c) { return c.dev_->rspDxParams.rfDabNotchEnable == 1; }},
    {"rspDuoExtRef",        kDualGpioWriteA, 0x12, 0x20, &FeatureControls::duoRefGpio12,
     [](const FeatureControls& c) { return c.dev_->rspDuoParams.extRefOutputEn == 1; }},
    {"rspDuoRfTest",        kDualGpioWriteB, 0x12, 0x04, &FeatureControls::duoGpio12,
     [](const FeatureControls& c) { return c.rfTestWord(2) == 1; }},
    // Tuner 2's bias-T reports its failures under the name the driver's log has always used.
    {"biasT",               kDualGpioWriteB, 0x12, 0x02, &FeatureControls::duoGpio12,
     [](const FeatureControls& c) { return c.rx_->rspDuoTunerParams.biasTEnable == 1; }},
};
// clang-format on

int32_t FeatureControls::setSwitch(Switch which, bool send, bool forceOff) {
    // Catches a missing or surplus row at compile time, but not two swapped rows, which would make
    // one switch drive another's bit.
    static_assert(std::size(kSwitches) == static_cast<size_t>(Switch::kRspDuoBiasT) + 1,
                  "one row per switch, in the order of the enum");
    const SwitchRow& row = kSwitches[static_cast<size_t>(which)];
    uint8_t& byte = this->*row.byte;
    // Only the row's bit changes: with rsp1aGpio13 at 0xFF, bias-T on gives 0xEF and forceOff
    // brings back 0xFF.
    byte = withActiveLow(byte, row.bit, !forceOff && row.on(*this));
    return send ? sendGpio(row.function, row.request, row.port, byte) : 0;
}

// ---- RSP1A -------------------------------------------------------------------

int32_t FeatureControls::rsp1aRfTest(bool send) {
    // The source select (0x20) is active high, unlike the test switch itself.
    const bool otherSource = rfTestWord(1) != 0;
    // Any nonzero source word sets the bit, while the test itself needs exactly 1. From 0xFF,
    // source 0 with the test on gives 0xDF, then 0xD7.
    rsp1aGpio13 = static_cast<uint8_t>(otherSource ? (rsp1aGpio13 | 0x20) : (rsp1aGpio13 & ~0x20));
    rsp1aGpio13 = withActiveLow(rsp1aGpio13, 0x08, rfTestWord(0) == 1);
    return send ? sendGpio("rsp1aRfTest", kGpioWrite, 0x13, rsp1aGpio13) : 0;
}

// ---- RSP2 --------------------------------------------------------------------

int32_t FeatureControls::rsp2Antenna(bool send) {
    const int32_t sel = rx_->rsp2TunerParams.antennaSel;
    // Antenna A is 5, B is 6; anything else selects neither input.
    rsp2AntennaSel = (sel == 5 || sel == 6) ? sel : 0;
    // The selection number is itself the three-bit pattern, so a byte of 0x40 becomes 0x45 for
    // antenna A. An invalid selection clears the three bits and is not reported.
    rsp2Gpio12 = static_cast<uint8_t>((rsp2Gpio12 & ~0x07) | rsp2AntennaSel);
    return send ? sendGpio("rsp2Antenna", kGpioWrite, 0x12, rsp2Gpio12) : 0;
}

int32_t FeatureControls::rsp2RfNotch(bool send) {
    // Two bits, exactly one set: 0x40 notch in, 0x80 notch out.
    const uint8_t bits = rx_->rsp2TunerParams.rfNotchEnable != 0 ? 0x40 : 0x80;
    // Both bits are cleared before one is set, which keeps them exclusive: 0x01 with the notch in
    // becomes 0x41.
    rsp2Gpio13 = static_cast<uint8_t>((rsp2Gpio13 & 0x3F) | bits);
    return send ? sendGpio("rsp2RfNotch", kGpioWrite, 0x13, rsp2Gpio13) : 0;
}

int32_t FeatureControls::rsp2ExtRef(bool send) {
    const uint8_t v = dev_->rsp2Params.extRefOutputEn;
    // Refused before the shadow is touched, so a bad value leaves both the byte and the bridge as
    // they were.
    if (v > 1) {
        report("rsp2ExtRef", __LINE__, "extRefOutputEn out of range[0:1] %d", v);
        return zovizid_api_OutOfRange;
    }
    rsp2Gpio12 = withActiveLow(rsp2Gpio12, 0x40, v == 1);
    return send ? sendGpio("rsp2ExtRef", kGpioWrite, 0x12, rsp2Gpio12) : 0;
}

int32_t FeatureControls::rsp2AmPort() {
    const int32_t port = rx_->rsp2TunerParams.amPortSel;
    // The unsigned cast turns a negative port into a large number, so one comparison covers both
    // ends of the range.
    if (static_cast<uint32_t>(port) > 1) {
        report("rsp2AmPort", __LINE__, "port out of range[0:1] %d", port);
        return zovizid_api_OutOfRange;
    }
    return 0;
}

// ---- RSPdx -------------------------------------------------------------------

int32_t FeatureControls::rspDxAntenna(bool send) {
    // Active high: B is 0x04, C is neither bit, A (and anything else) 0x08.
    const int32_t sel = dev_->rspDxParams.antennaSel;
    const uint8_t bits = sel == 1 ? 0x04 : (sel == 2 ? 0x00 : 0x08);
    // Both antenna bits are replaced together: from 0xFF, A gives 0xFB, B 0xF7 and C 0xF3.
    dxGpio12 = static_cast<uint8_t>((dxGpio12 & ~0x0C) | bits);
    return send ? sendGpio("rspDxAntenna", kGpioWrite, 0x12, dxGpio12) : 0;
}

// ---- RSPduo ------------------------------------------------------------------

int32_t FeatureControls::rspDuoTuner1AmNotch(uint32_t tuner, bool send) {
    // The mask must be exactly 1; 3, for both tuners, is refused as well, with the shadow
    // unchanged.
    if (tuner != 1) {
        report("rspDuoTuner1AmNotch", __LINE__, "wrong tuner %d", static_cast<int>(tuner));
        return zovizid_api_OutOfRange;
    }
    duoGpio12 = withActiveLow(duoGpio12, 0x08, rx_->rspDuoTunerParams.tuner1AmNotchEnable == 1);
    return send ? sendGpio("rspDuoTuner1AmNotch", kDualGpioWriteB, 0x12, duoGpio12) : 0;
}

int32_t FeatureControls::rspDuoBroadcastNotch(uint32_t tuner, bool send) {
    const bool on = rx_->rspDuoTunerParams.rfNotchEnable == 1;
    // Both tuners' bits sit in this one byte, so a single write serves either or both. From 0xFF,
    // mask 3 with the notch on gives 0x6F; a tuner outside the mask keeps its bit.
    if (tuner & 1) duoGpio12 = withActiveLow(duoGpio12, 0x10, on);
    if (tuner & 2) duoGpio12 = withActiveLow(duoGpio12, 0x80, on);
    return send ? sendGpio("rspDuoBroadcastNotch", kDualGpioWriteB, 0x12, duoGpio12) : 0;
}

int32_t FeatureControls::rspDuoDabNotch(uint32_t tuner, bool send) {
    const bool on = rx_->rspDuoTunerParams.rfDabNotchEnable == 1;
    if (tuner & 1) duoGpio12 = withActiveLow(duoGpio12, 0x40, on);
    // Tuner B's bit is on the other port, unlike its broadcast notch.
    if (tuner & 2) duoGpio13 = withActiveLow(duoGpio13, 0x02, on);
    if (!send) return 0;
    // Both ports are written whichever tuner was chosen. If the first write fails the second is
    // skipped, although both shadows may already hold the new bits.
    const int32_t rc = sendGpio("rspDuoDabNotch", kDualGpioWriteB, 0x12, duoGpio12);
    if (rc != 0) return rc;
    return sendGpio("rspDuoDabNotch", kDualGpioWriteB, 0x13, duoGpio13);
}

}  // namespace zovizid::device::common::rsp
