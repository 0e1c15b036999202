/*
 * Drives the parts of the RSPduo that differ from a single-tuner receiver: which tuner is
 * selected, the two dual GPIO chips that switch filters and gain stages, and the limits each mode
 * puts on rates and frequencies. The mode and tuner stored by configure steer nearly everything
 * else. Port bytes are kept as copies, several methods own different bits of the same byte, and a
 * change alters its own bits before the whole byte is written. selectedTuner and parked track the
 * hardware's selection, so that a tuner word goes to the right tuner and a shut-down one is not
 * selected again.
 */
#include "core/device/rspduo/RspDuoProtocol.h"

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/rspduo/RspDuoGainFigures.h"

namespace zovizid::device::rspduo {

namespace {

constexpr uint32_t kBridgeWord = 0xEA80;
constexpr uint8_t kRefRequest = common::rsp::kDualGpioWriteA;  // 0x4A
constexpr uint8_t kTunerRequest = common::rsp::kDualGpioWriteB;  // 0x4B

// The tuner shut-down words, register 0x09.
constexpr uint32_t kShutDownWords[] = {0x73000, 0x14001, 0x201982, 0x3, 0x4, 0x289C05, 0x200016};

// Replaces only the masked bits: 0xFF with mask 0xC0 and value 0x40 gives 0x7F. Value bits outside
// the mask are dropped.
uint8_t setBits(uint8_t byte, uint8_t mask, uint8_t value) {
    return static_cast<uint8_t>((byte & ~mask) | (value & mask));
}

}  // namespace

// The whole object is reset before attachCore stores the new pointers, so a mode or tuner set by
// configure earlier is lost and has to be set after attaching.
void Protocol::attachFor(uint8_t, zovizid_api_DevParamsT* devParamsIn, zovizid_api_RxChannelParamsT* rxParamsIn,
                         uint8_t* internal, Io* ioIn) {
    *this = Protocol{};
    attachCore(kSourceFile, devParamsIn, rxParamsIn, internal, ioIn);
}

void Protocol::configure(uint32_t modeIn, uint32_t tunerIn, double duoSampleFreqHz) {
    mode = modeIn;
    tuner = static_cast<int32_t>(mode == kModeDual ? kTunerBoth : (tunerIn == kTunerB ? kTunerB : kTunerA));
    // The slave gets whichever tuner the master does not use, and 0 means there is no slave tuner.
    slaveTuner = mode == kModeMaster ? (tuner == static_cast<int32_t>(kTunerB) ? kTunerA : kTunerB) : 0;
    duoSampleFreq = duoSampleFreqHz;
    is8192 = mode != kModeSingle && duoSampleFreqHz == kRate8192Hz;
}

void Protocol::setDuoSampleFreq(double hz) {
    duoSampleFreq = hz;
    is8192 = hz == kRate8192Hz;
}

// Changes only the bookkeeping. The hardware select follows with the next tuner word, when
// beforeTunerWord sees that tuner and selectedTuner differ. rxParamsIn has to be the record of the
// same tuner, since both are swapped together here.
void Protocol::setActiveTuner(uint32_t tunerIn, zovizid_api_RxChannelParamsT* rxParamsIn) {
    tuner = static_cast<int32_t>(tunerIn);
    rxParams = rxParamsIn;
    if (mode == kModeMaster) slaveTuner = tunerIn == kTunerB ? kTunerA : kTunerB;
}

IfModeAnswer Protocol::ifMode() const {
    return ifModeValid(rx.tunerParams.bwType, rx.tunerParams.ifType, mode, is8192, dev.fsFreq.fsHz);
}

int32_t Protocol::sendDual(const char* function, uint8_t request, uint8_t port, uint8_t byte) {
    if (writeDualGpio(request == kTunerRequest, port, byte) == 0) return 0;
    report(function, __LINE__, 0, "Tuner%d: dual GPIO write failed 0x%08X", tuner, 1u);
    return zovizid_api_HwError;
}

// ---- Dual GPIO and tuner selection -------------------------------------------

int32_t Protocol::tunerSelect(uint32_t mask) {
    if (mask == selectedTuner) return 0;
    uint8_t pattern = 0x00;
    switch (mask) {
        case kTunerA: pattern = 0x40; break;
        case kTunerB: pattern = 0xC0; break;
        case kTunerBoth: pattern = 0x80; break;
        default: break;
    }
    // Only the top two bits carry the selection; the lower six hold tuner B's band, gain step and
    // path bits and must survive.
    duoRefGpio13 = setBits(duoRefGpio13, 0xC0, pattern);
    if (writeDualGpio(false, 0x13, duoRefGpio13) != 0) {
        report("tunerSelect", __LINE__, 2, "dual GPIO write failed 0x%08X", 1u);
        return zovizid_api_HwError;
    }
    // Recorded only after a successful write, so a failed select is tried again on the next call
    // instead of being skipped as already done.
    selectedTuner = mask;
    return 0;
}

// Port 0x13 goes out twice when the selection is new: from bridgeSetUp with tuner A it is first
// 0xFF, then 0x7F once tunerSelect has put in the select bits.
void Protocol::dualGpioInit(uint32_t mask) {
    writeDualGpio(false, 0x12, features.duoRefGpio12);
    writeDualGpio(false, 0x13, duoRefGpio13);
    tunerSelect(mask);
    writeDualGpio(false, 0x00, 0);
    writeDualGpio(false, 0x01, 0);
    writeDualGpio(true, 0x12, features.duoGpio12);
    writeDualGpio(true, 0x13, features.duoGpio13);
    writeDualGpio(true, 0x00, 0);
    writeDualGpio(true, 0x01, 0);
}

// ---- The family's hooks ---------------------------------------------------------

bool Protocol::lnaStateAllowed(int32_t lnaState) const {
    return lnaStateValid(lnaState, band.band, static_cast<uint32_t>(tuner), amPort());
}

int32_t Protocol::checkDeviceRate(double fsHz) {
    // Only master mode narrows the rate here, and the comparisons are exact, so a rate slightly
    // off one of the three is refused.
    if (mode != kModeMaster) return 0;
    if (fsHz == 6000000.0 || fsHz == 8000000.0 || fsHz == kRate8192Hz) return 0;
    report("validateDevParams", __LINE__, 0,
           "fsFreq fsHz out of range for master/slave mode(%.1f or %.1f or %.1f) = %.1f", 6000000.0, 8000000.0,
           kRate8192Hz, fsHz);
    return zovizid_api_OutOfRange;
}

void Protocol::beforeTunerWord() {
    // After shut-down selectedTuner is 0 and would differ from any tuner; the parked test keeps a
    // late register write from selecting one again.
    if (!parked && selectedTuner != static_cast<uint32_t>(tuner)) tunerSelect(static_cast<uint32_t>(tuner));
}

int32_t Protocol::bridgeSetUp() {
    // A new stream: the tuner-select byte starts over, and the first select is written.
    duoRefGpio13 = 0xFF;
    selectedTuner = 0;
    parked = false;
    if (writeBridgeWord(kBridgeWord, "initHardware") != 0) return zovizid_api_HwError;
    dualGpioInit(static_cast<uint32_t>(tuner));
    return 0;
}

void Protocol::computeFeatureBits() {
    features.rspDuoExtRef(false);
    features.rspDuoRfTest(false);
    // The tuner path bits: duoRefGpio12 bit 7 and duoRefGpio13 bit 0.
    bool pathA = false, pathB = true;
    // The outcomes as pathA/pathB are 1/1 for single-tuner A, 0/0 for single-tuner B, 1/0 for
    // dual-tuner mode or a master on A, and the defaults 0/1 for the rest, such as a master on B.
    if (mode == kModeSingle) {
        if (tuner == static_cast<int32_t>(kTunerA)) {
            pathA = true;
            pathB = true;
        } else if (tuner == static_cast<int32_t>(kTunerB)) {
            pathA = false;
            pathB = false;
        }
    } else if (mode == kModeDual || (mode == kModeMaster && tuner == static_cast<int32_t>(kTunerA))) {
        pathA = true;
        pathB = false;
    }
    features.duoRefGpio12 = setBits(features.duoRefGpio12, 0x80, pathA ? 0x80 : 0);
    duoRefGpio13 = setBits(duoRefGpio13, 0x01, pathB ? 0x01 : 0);
    setTunerSwitches(static_cast<uint32_t>(tuner));
}

void Protocol::switchBiasTOff() {
    features.rspDuoBiasT(true, true);
}

void Protocol::shutDownTuners() {
    // In dual-tuner mode both tuners take the shut-down words.
    const uint32_t t = servedTuners();
    // The select has to precede the shut-down words, which go to whichever tuners are selected at
    // that moment.
    tunerSelect(t);
    if (t == kTunerB) {
        features.duoGpio13 |= 0x01;
        writeDualGpio(true, 0x13, features.duoGpio13);
    } else {
        features.duoGpio12 |= 0x20;
        writeDualGpio(true, 0x12, features.duoGpio12);
    }
    for (uint32_t w : kShutDownWords) writeRegister(0x09, w);
    writeDualGpio(false, 0x00, 0xDF);
    writeDualGpio(false, 0x01, 0xFF);
    writeDualGpio(true, 0x00, 0xFF);
    writeDualGpio(true, 0x01, 0xFF);
    // Nothing counts as selected from here on, and parked holds back automatic selects until
    // bridgeSetUp clears it for a new stream.
    selectedTuner = 0;
    parked = true;
}

common::rsp::GainSetting Protocol::gainSetting(int32_t gRdB, int32_t lnaState) const {
    const LnaGainEntry e = lnaGainEntry(band.band, static_cast<uint32_t>(tuner), amPort(), gRdB, lnaState);
    return {static_cast<int32_t>(e.controlWord), static_cast<int32_t>(e.totalDb)};
}

int32_t Protocol::writeGainGpio(int32_t lnaState) {
    const uint32_t t = static_cast<uint32_t>(tuner);
    const LnaGainEntry e = lnaGainEntry(band.band, t, amPort(), rx.tunerParams.gain.gRdB, lnaState);
    const uint8_t code = static_cast<uint8_t>(lnaAttenuatorCode(e.lnaDb));
    const bool frontEnd = band.band == 0 ? true : (t == kTunerBoth ? false : lnaSecondStage(e.lnaDb));
    const bool stepBit = e.lnaDb >= 19;
    if (t & kTunerA) {
        // Both tuners' attenuator codes share this byte, A's in bits 2 to 4 and B's in bits 5 to
        // 7, so code 5 is 0x14 for A and 0xA0 for B. Bit 0 is tuner B's front-end bit.
        features.duoGpio13 = setBits(features.duoGpio13, 0x1C, static_cast<uint8_t>(code << 2));
        features.duoGpio12 = setBits(features.duoGpio12, 0x20, frontEnd ? 0x20 : 0);
        if (writeDualGpio(true, 0x12, features.duoGpio12) != 0) return zovizid_api_HwError;
        // Bit 1 lies inside the five-bit band code that writeBandGpio stores, and it carries the
        // gain step only when one of the code's upper three bits is set. A band write replaces the
        // bit with the code's own, so the gain GPIO has to be written again after it. Tuner B's
        // test below is the same, one bit higher.
        if (features.duoRefGpio12 & 0x1C) {
            features.duoRefGpio12 = setBits(features.duoRefGpio12, 0x02, stepBit ? 0x02 : 0);
        }
        if (sendDual("programGain", kRefRequest, 0x12, features.duoRefGpio12) != 0) return zovizid_api_HwError;
        if (sendDual("programGain", kTunerRequest, 0x13, features.duoGpio13) != 0) return zovizid_api_HwError;
    }
    if (t & kTunerB) {
        features.duoGpio13 = setBits(features.duoGpio13, 0x01, frontEnd ? 0x01 : 0);
        if (sendDual("programGain", kTunerRequest, 0x13, features.duoGpio13) != 0) return zovizid_api_HwError;
        if (duoRefGpio13 & 0x38) duoRefGpio13 = setBits(duoRefGpio13, 0x04, stepBit ? 0x04 : 0);
        if (sendDual("programGain", kRefRequest, 0x13, duoRefGpio13) != 0) return zovizid_api_HwError;
        features.duoGpio13 = setBits(features.duoGpio13, 0xE0, static_cast<uint8_t>(code << 5));
        if (sendDual("programGain", kTunerRequest, 0x13, features.duoGpio13) != 0) return zovizid_api_HwError;
    }
    return 0;
}

int32_t Protocol::writeBandGpio() {
    const uint32_t t = static_cast<uint32_t>(tuner);
    const uint8_t code = static_cast<uint8_t>(bandSelectCode(band));
    // Tuner B's code sits one bit higher than tuner A's, because bit 0 is the path bit from
    // computeFeatureBits: code 0x06 is stored as 0x0C.
    if (t & kTunerB) duoRefGpio13 = setBits(duoRefGpio13, 0x3E, static_cast<uint8_t>(code << 1));
    if (t & kTunerA) {
        features.duoRefGpio12 = setBits(features.duoRefGpio12, 0x1F, code);
        // Cleared while the record's sub-band value is 1: tuner A below 2 MHz.
        features.duoGpio12 = setBits(features.duoGpio12, 0x01, band.selG != 1 ? 0x01 : 0);
    }
    // Every write is made; a failed one leaves the wrong filters in, so it is
    // reported rather than passed over.
    int32_t first = 0;
    auto write = [&](bool second, uint8_t port, uint8_t byte) {
        if (writeDualGpio(second, port, byte) != 0 && first == 0) first = 1;
    };
    write(false, 0x12, features.duoRefGpio12);
    write(false, 0x13, duoRefGpio13);
    write(true, 0x12, features.duoGpio12);
    write(true, 0x13, features.duoGpio13);
    if (first == 0) return 0;
    report("programBand", __LINE__, 0, "Tuner%d: GPIO write failed 0x%08X", tuner, 1u);
    return zovizid_api_HwError;
}

int32_t Protocol::adjustBandWord(int32_t word) const {
    // Compared for equality rather than as a mask, so with both tuners in use the AM port never
    // counts here; checkRfRange does the same.
    const bool amPortInUse = tuner == static_cast<int32_t>(kTunerA) && amPort() == 1;
    return amPortBandWord(word, band, amPortInUse);
}

int32_t Protocol::checkRfRange(double rfHz) {
    if (tuner == static_cast<int32_t>(kTunerA) && band.band == 0 && amPort() == 1) {
        if (isRfInAmRange(rfHz)) return 0;
        report("programRf", __LINE__, 0, "Tuner%d: rfHz out of range for AM port 1 %.1fHz", 1, rfHz);
        return zovizid_api_OutOfRange;
    }
    if (isRfInBand(band.band, rfHz)) return 0;
    report("programRf", __LINE__, 0, "Tuner%d: rfHz out of range %.1fHz (abs=1)", tuner, rfHz);
    return zovizid_api_OutOfRange;
}

void Protocol::reportGainOutOfRange(int32_t gRdB, int32_t lnaState) {
    report("programGain", __LINE__, 0, "Tuner%d: parameter out of range (absolute gRdB=%d LNAstate=%d)", tuner,
           gRdB, lnaState);
    report("programGain", __LINE__, 0,
           "Tuner%d: minGr=%d maxGr=%d band=%d AmPortSel=%d numStates=%d numStatesAMPort=%d numStatesAM=%d "
           "numStatesLBand=%d",
           tuner, rx.tunerParams.gain.minGr, 59, band.band, amPort(), 10, 5, 7, 9);
}

common::rsp::GainFigures Protocol::gainFigures(int32_t gRdB, int32_t lnaState) const {
    common::rsp::GainFigures f;
    const uint32_t t = static_cast<uint32_t>(tuner);
    const float mhz = common::rsp::rfOffsetMHz(programmedRfHz, ifHz, band.loOffsetHz);
    // The notch bits are active low: a cleared bit means the notch loss is taken off the figures.
    // Each tuner has its own bit, in a different byte.
    const bool dab = t == kTunerB ? (features.duoGpio13 & 0x02) == 0 : (features.duoGpio12 & 0x40) == 0;
    rspduo::gainFigures(t == kTunerB ? 2 : 1, onAmPort(band.band, t, amPort()), rx.tunerParams.bwType,
                        rx.tunerParams.ifType, ifMode().valid, rx.tunerParams.gain.minGr, mhz, gRdB, lnaState,
                        dab, f);
    return f;
}

void Protocol::refreshIfOutput() {
    // The base class runs first so that the IF and output rate worked out for master and slave
    // mode are the ones left standing.
    ZudProtocol::refreshIfOutput();
    if (!masterOrSlave(mode)) return;
    ifKHz = ifKhzForMode(rx.tunerParams.ifType, mode, is8192, dev.fsFreq.fsHz);
    ifHz = ifOutputRate(rx.tunerParams.bwType, rx.tunerParams.ifType, mode, is8192, dev.fsFreq.fsHz);
}

int32_t Protocol::refuseSampleRateChange() {
    // Both tuners run from the one converter clock: in dual-tuner mode, and
    // in master mode except at 8.192 MHz, the rate stays as initialised.
    if (mode == kModeDual || (mode == kModeMaster && !is8192)) {
        report("update", __LINE__, 0, "Tuner%d: can't update Fs in RspDuo Dual Mode", tuner);
        return zovizid_api_InvalidParam;
    }
    return 0;
}

}  // namespace zovizid::device::rspduo
