// The parameter check and the init sequence.
#include <cstdint>
#include <cstring>

#include "core/api/TunerRecord.h"
#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/ZudProtocol.h"

namespace zovizid::device::common::rsp {

namespace {

using Dev = zovizid_api_DevParamsT;
using Rx = zovizid_api_RxChannelParamsT;

// How a field is compared: bytes and most int32 fields as unsigned numbers
// (so a negative bwType is out of range), ifType and the set point as signed.
int64_t u8(unsigned char v) {
    return v;
}
int64_t u32(int32_t v) {
    // Going through uint32_t turns a negative field into a large positive number: -1 becomes
    // 4294967295, above every upper bound in the tables. The int64_t result keeps that value from
    // turning negative again.
    return static_cast<uint32_t>(v);
}
int64_t s32(int32_t v) {
    return v;
}
// The caller may have stored any number in an enum field: read its bytes.
template <typename E>
int64_t enumU32(const E& field) {
    uint32_t v = 0;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

// Both markers share one value but cannot be confused, because breaksRule compares this one with a
// rule's low bound only and the other with its high bound only. Neither is ever used as a limit
// itself.
constexpr int32_t kLowIsMinGr = INT32_MIN;
constexpr int32_t kHighIsLnaLimit = INT32_MIN;

// The lowest RF the front end tunes: the receivers of this family cover
// 1 kHz to 2 GHz, and 0 Hz or a denormal is no frequency at all.
constexpr double kLowestRfHz = 1000.0;
constexpr double kHighestRfHz = 2e9;

// The decimator's factors: a factor between them would stream undecimated.
bool decimationFactorKnown(int64_t factor) {
    // A plain range of 1 to 32 would let 3 or 12 through. The decimation rule therefore calls this
    // after its range test has passed.
    return factor == 1 || factor == 2 || factor == 4 || factor == 8 || factor == 16 || factor == 32;
}

// One row is one check: value fetches and widens the field, and breaksRule compares it with low
// and high, both inclusive. The widening chosen in value decides how a negative number fares, so a
// new row must pick u8, u32, s32 or enumU32 to suit its field. A row with neither reasons nor ext1
// is checked at init only.
struct FieldRule {
    const char* name;
    int32_t low;
    int32_t high;
    int64_t (*value)(const Dev&, const Rx&);
    // The update's reason bits (and extension bits) whose steps take the field
    // from the caller's record as it is: an update with one of them checks
    // the field as init does. Fields whose steps check them themselves (the
    // gain, the DC offset, the LO mode, the AM ports, the antennas, the AGC
    // set point, the HDR bandwidth) carry none.
    uint32_t reasons = 0;
    // Either mask is enough to select the row during an update. A row that depends on an extension
    // bit alone keeps reasons at 0.
    uint32_t ext1 = 0;
    // Values inside the range the hardware still cannot take, and the text
    // that says which it takes.
    bool (*known)(int64_t) = nullptr;
    // Printed with %s whenever known refuses a value, so a row that sets known must set this as
    // well.
    const char* knownText = nullptr;
};

// The rows run from top to bottom and the first broken one ends the check, so their order decides
// which field is reported when several are wrong. The mode and antennaSel rows carry no bits, so
// an update does not check them here.
const FieldRule kDeviceRules[] = {
    {"fsFreq syncUpdate", 0, 1, [](const Dev& d, const Rx&) { return u8(d.fsFreq.syncUpdate); }, kReasonFs},
    {"fsFreq reCal", 0, 1, [](const Dev& d, const Rx&) { return u8(d.fsFreq.reCal); }, kReasonFs},
    {"mode", 0, 1, [](const Dev& d, const Rx&) { return enumU32(d.mode); }},
    {"rsp1a rfDabNotchEnable", 0, 1,
     [](const Dev& d, const Rx&) { return u8(d.rsp1aParams.rfDabNotchEnable); }, kReasonRsp1aDabNotch},
    {"rsp1a rfNotchEnable", 0, 1, [](const Dev& d, const Rx&) { return u8(d.rsp1aParams.rfNotchEnable); },
     kReasonRsp1aBroadcastNotch},
    {"rsp2 extRefOutputEn", 0, 1, [](const Dev& d, const Rx&) { return u8(d.rsp2Params.extRefOutputEn); },
     kReasonRsp2ExtRef},
    {"rspDuo extRefOutputEn", 0, 1,
     [](const Dev& d, const Rx&) { return u32(d.rspDuoParams.extRefOutputEn); }, kReasonRspDuoExtRef},
    {"rspDx hdrEnable", 0, 1, [](const Dev& d, const Rx&) { return u8(d.rspDxParams.hdrEnable); }, 0,
     kExt1RspDxHdrEnable},
    {"rspDx biasTEnable", 0, 1, [](const Dev& d, const Rx&) { return u8(d.rspDxParams.biasTEnable); }, 0,
     kExt1RspDxBiasT},
    {"rspDx rfDabNotchEnable", 0, 1,
     [](const Dev& d, const Rx&) { return u8(d.rspDxParams.rfDabNotchEnable); }, 0, kExt1RspDxDabNotch},
    {"rspDx rfNotchEnable", 0, 1, [](const Dev& d, const Rx&) { return u8(d.rspDxParams.rfNotchEnable); }, 0,
     kExt1RspDxBroadcastNotch},
    {"rspDx antennaSel", 0, 2, [](const Dev& d, const Rx&) { return u32(d.rspDxParams.antennaSel); }},
};

// Checked before the RF frequency.
const FieldRule kTunerRulesBeforeRf[] = {
    {"bwType", 0, 8000, [](const Dev&, const Rx& r) { return u32(r.tunerParams.bwType); }, kReasonBandwidth},
    {"ifType", -1, 2048, [](const Dev&, const Rx& r) { return s32(r.tunerParams.ifType); }, kReasonIfType},
    {"loMode", 0, 4, [](const Dev&, const Rx& r) { return u32(r.tunerParams.loMode); }},
    {"gain minGr", 0, 20, [](const Dev&, const Rx& r) { return u32(r.tunerParams.gain.minGr); }},
    {"gain gRdB", kLowIsMinGr, 59, [](const Dev&, const Rx& r) { return u32(r.tunerParams.gain.gRdB); }},
    {"gain syncUpdate", 0, 1, [](const Dev&, const Rx& r) { return u8(r.tunerParams.gain.syncUpdate); }},
    {"gain LNAstate", 0, kHighIsLnaLimit,
     [](const Dev&, const Rx& r) { return u8(r.tunerParams.gain.LNAstate); }},
};

// The set point row is the widest range of any stream format. configureAgc narrows it once the
// format is known: -60 for packets of 384 samples, -48 for 504 samples with ifType 0, and -72
// otherwise.
const FieldRule kTunerRulesAfterRf[] = {
    {"rfFreq syncUpdate", 0, 1, [](const Dev&, const Rx& r) { return u8(r.tunerParams.rfFreq.syncUpdate); },
     kReasonRf},
    {"dcOffsetTuner dcCal", 0, 5,
     [](const Dev&, const Rx& r) { return u8(r.tunerParams.dcOffsetTuner.dcCal); }},
    {"dcOffsetTuner speedUp", 0, 1,
     [](const Dev&, const Rx& r) { return u8(r.tunerParams.dcOffsetTuner.speedUp); }},
    {"dcOffsetTuner trackTime", 0, 63,
     [](const Dev&, const Rx& r) { return u32(r.tunerParams.dcOffsetTuner.trackTime); }},
    {"dcOffsetTuner refreshRateTime", 0, 4095,
     [](const Dev&, const Rx& r) { return u32(r.tunerParams.dcOffsetTuner.refreshRateTime); }},
    {"dcOffset DCenable", 0, 1, [](const Dev&, const Rx& r) { return u8(r.ctrlParams.dcOffset.DCenable); },
     kReasonDcIq},
    {"dcOffset IQenable", 0, 1, [](const Dev&, const Rx& r) { return u8(r.ctrlParams.dcOffset.IQenable); },
     kReasonDcIq},
    {"decimation decimationFactor", 1, 32,
     [](const Dev&, const Rx& r) { return u8(r.ctrlParams.decimation.decimationFactor); }, kReasonDecimation, 0,
     decimationFactorKnown, "1, 2, 4, 8, 16 or 32"},
    {"decimation wideBandSignal", 0, 2,
     [](const Dev&, const Rx& r) { return u8(r.ctrlParams.decimation.wideBandSignal); }, kReasonDecimation},
    {"agc enable", 0, 4, [](const Dev&, const Rx& r) { return u32(r.ctrlParams.agc.enable); }, kReasonAgc},
    {"agc syncUpdate", 0, 1, [](const Dev&, const Rx& r) { return u32(r.ctrlParams.agc.syncUpdate); },
     kReasonAgc},
    {"agc setPoint_dBfs", -72, 0,
     [](const Dev&, const Rx& r) { return s32(r.ctrlParams.agc.setPoint_dBfs); }},
    // The down-conversion's filter choice: 0 decimation, 1 low-pass, 2 and 3
    // band-pass. The stream reads it live, and keeps the last of these.
    {"adsbMode", 0, 3, [](const Dev&, const Rx& r) { return s32(r.ctrlParams.adsbMode); }},
    {"rsp1a biasTEnable", 0, 1, [](const Dev&, const Rx& r) { return u8(r.rsp1aTunerParams.biasTEnable); },
     kReasonRsp1aBiasT},
    {"rsp2 biasTEnable", 0, 1, [](const Dev&, const Rx& r) { return u8(r.rsp2TunerParams.biasTEnable); },
     kReasonRsp2BiasT},
    {"rsp2 rfNotchEnable", 0, 1, [](const Dev&, const Rx& r) { return u8(r.rsp2TunerParams.rfNotchEnable); },
     kReasonRsp2RfNotch},
    {"rsp2 amPortSel", 0, 1, [](const Dev&, const Rx& r) { return u32(r.rsp2TunerParams.amPortSel); }},
    {"rsp2 antennaSel", 5, 6, [](const Dev&, const Rx& r) { return u32(r.rsp2TunerParams.antennaSel); }},
    {"rspDuo biasTEnable", 0, 1, [](const Dev&, const Rx& r) { return u8(r.rspDuoTunerParams.biasTEnable); },
     kReasonRspDuoBiasT},
    {"rspDuo tuner1AmPortSel", 0, 1,
     [](const Dev&, const Rx& r) { return u32(r.rspDuoTunerParams.tuner1AmPortSel); }},
    {"rspDuo tuner1AmNotchEnable", 0, 1,
     [](const Dev&, const Rx& r) { return u8(r.rspDuoTunerParams.tuner1AmNotchEnable); },
     kReasonRspDuoTuner1AmNotch},
    {"rspDuo rfNotchEnable", 0, 1,
     [](const Dev&, const Rx& r) { return u8(r.rspDuoTunerParams.rfNotchEnable); }, kReasonRspDuoBroadcastNotch},
    {"rspDuo rfDabNotchEnable", 0, 1,
     [](const Dev&, const Rx& r) { return u8(r.rspDuoTunerParams.rfDabNotchEnable); }, kReasonRspDuoDabNotch},
    {"rspDx hdrBw", 0, 3, [](const Dev&, const Rx& r) { return u32(r.rspDxTunerParams.hdrBw); }},
};

// Whether the records break the rule, reported in the check's form; the
// range printed with the tuner (tunerForm) or without it.
bool breaksRule(ZudProtocol& p, const FieldRule& rule, bool tunerForm, const Dev& d, const Rx& r) {
    // The lower gain limit is the record's own minGr. In a full check that number has already been
    // held to 0 to 20, because its row stands before the gRdB row. With minGr 20, a gRdB of 19 is
    // refused while 20 to 59 pass.
    const int32_t low = rule.low == kLowIsMinGr ? r.tunerParams.gain.minGr : rule.low;
    // The upper LNA limit is asked of the protocol object at check time, so one table serves
    // receivers with different numbers of LNA states.
    const int32_t high = rule.high == kHighIsLnaLimit ? p.lnaStateTop() : rule.high;
    const int64_t v = rule.value(d, r);
    // Narrowing back restores the number the caller stored: a bwType of -1 is compared as
    // 4294967295 but printed as -1.
    const int32_t shown = static_cast<int32_t>(v);
    if (v < low || v > high) {
        if (tunerForm) {
            p.report("validateParams", __LINE__, 0, "Tuner%d: %s out of range (%d:%d) = %d", p.tuner, rule.name, low,
                     high, shown);
        } else {
            p.report("validateParams", __LINE__, 0, "%s out of range (%d:%d) = %d", rule.name, low, high, shown);
        }
        return true;
    }
    // Reached only for values inside the range. A factor of 12 passes 1 to 32 and is refused here.
    // This message has the tuner form whatever tunerForm says, so known belongs on rows of the
    // tuner tables.
    if (rule.known != nullptr && !rule.known(v)) {
        p.report("validateParams", __LINE__, 0, "Tuner%d: %s %d is not %s", p.tuner, rule.name, shown,
                 rule.knownText);
        return true;
    }
    return false;
}

bool rfOutOfRange(ZudProtocol& p, const Rx& r) {
    const double rfHz = r.tunerParams.rfFreq.rfHz;
    // Asking whether the value is inside the range, rather than outside it, also refuses NaN, for
    // which both comparisons are false. Both limits themselves are accepted.
    if (rfHz >= kLowestRfHz && rfHz <= kHighestRfHz) return false;
    p.report("validateParams", __LINE__, 0, "Tuner%d: rfFreq rfHz out of range (%f:%f) = %f", p.tuner, kLowestRfHz,
             kHighestRfHz, rfHz);
    return true;
}

}  // namespace

// Checks the records it is given, not the dev and rx members, so init can refuse a call before
// either member has been changed. It stops at the first fault, and its messages use tuner, which
// init sets beforehand.
int32_t ZudProtocol::validateParams(const Dev& d, const Rx& r) {
    // The negated range test makes a NaN fail. The sample rate test below is written the same way
    // for the same reason.
    if (!(d.ppm >= -1000.0 && d.ppm <= 1000.0)) {
        report("validateParams", __LINE__, 0, "ppm out of range (%f:%f) = %f", -1000.0, 1000.0, d.ppm);
        return zovizid_api_OutOfRange;
    }
    if (!(d.fsFreq.fsHz >= 2000000.0 && d.fsFreq.fsHz <= 10000000.0)) {
        report("validateParams", __LINE__, 0, "fsFreq fsHz out of range (%f:%f) = %f", 2000000.0, 10000000.0,
               d.fsFreq.fsHz);
        return zovizid_api_OutOfRange;
    }
    if (checkDeviceRate(d.fsFreq.fsHz) != 0) return zovizid_api_OutOfRange;
    for (const FieldRule& rule : kDeviceRules) {
        if (breaksRule(*this, rule, false, d, r)) return zovizid_api_OutOfRange;
    }
    for (const FieldRule& rule : kTunerRulesBeforeRf) {
        if (breaksRule(*this, rule, true, d, r)) return zovizid_api_OutOfRange;
    }
    if (rfOutOfRange(*this, r)) return zovizid_api_OutOfRange;
    for (const FieldRule& rule : kTunerRulesAfterRf) {
        if (breaksRule(*this, rule, true, d, r)) return zovizid_api_OutOfRange;
    }
    return 0;
}

// Uses the same tables as init but runs only the rows whose bits are in the update, so a bad value
// in a field nobody asked to change does not block the call. With kReasonRf alone, the RF range
// and the rfFreq syncUpdate row are checked and nothing else. The ppm value and the sample rate
// are not covered here.
int32_t ZudProtocol::validateUpdatedFields(const Dev& d, const Rx& r, uint32_t reasons, uint32_t ext1) {
    // A row whose two masks are both 0 can never match, which is how fields checked by their own
    // steps are left out.
    const auto asked = [&](const FieldRule& rule) {
        return (rule.reasons & reasons) != 0 || (rule.ext1 & ext1) != 0;
    };
    for (const FieldRule& rule : kDeviceRules) {
        if (asked(rule) && breaksRule(*this, rule, false, d, r)) return zovizid_api_OutOfRange;
    }
    for (const FieldRule& rule : kTunerRulesBeforeRf) {
        if (asked(rule) && breaksRule(*this, rule, true, d, r)) return zovizid_api_OutOfRange;
    }
    // The RF step runs for an RF update and for the RSPdx's HDR switch.
    if (((reasons & kReasonRf) != 0 || (ext1 & kExt1RspDxHdrEnable) != 0) && rfOutOfRange(*this, r)) {
        return zovizid_api_OutOfRange;
    }
    for (const FieldRule& rule : kTunerRulesAfterRf) {
        if (asked(rule) && breaksRule(*this, rule, true, d, r)) return zovizid_api_OutOfRange;
    }
    return 0;
}

// Gives the base-2 logarithm of the factor, so 8 becomes 3 and 32 becomes 5. It writes nothing to
// the receiver; initHardware stores the result in decimationShift. Decimation that is switched off
// gives 0, whatever factor the record holds.
int32_t ZudProtocol::programDecimationShift() const {
    if (!rx.ctrlParams.decimation.enable) return 0;
    switch (rx.ctrlParams.decimation.decimationFactor) {
        case 2:
            return 1;
        case 4:
            return 2;
        case 8:
            return 3;
        case 16:
            return 4;
        case 32:
            return 5;
        // Factor 1 ends here: no halving, so a shift of 0.
        default:
            return 0;
    }
}

// Checks and copies the records, works out the stream format and band, sets up the hardware and
// starts the stream, in that order. initStage tells how far a failed call got: 1 for the
// parameters, 2 for the stream format, 3 for the hardware, 4 for the start. It stays 0 on success
// and also when the call is refused because the receiver is already initialised.
int32_t ZudProtocol::init() {
    tuner = initTuner();
    initStage = 0;
    if (state != ProtocolState::kUninitialised) {
        report("init", __LINE__, 0, "Not in uninitialised state");
        return zovizid_api_AlreadyInitialised;
    }
    // The records are copied once and the copies are both checked and used, so a caller that
    // rewrites its record meanwhile cannot slip in an unchecked value. A null record is replaced
    // by the default one, which has to pass the same checks.
    const Dev d = devParams != nullptr ? *devParams : Dev{};
    const Rx r = rxParams != nullptr ? loadTunerRecord(*rxParams) : Rx{};
    if (validateParams(d, r) != 0) {
        initStage = 1;
        return zovizid_api_OutOfRange;
    }
    dev = d;
    rx = r;
    if (checkOtherTuners() != 0) {
        initStage = 1;
        return zovizid_api_OutOfRange;
    }
    // Copies as many bytes as rfTest holds, so internalParams must point to at least that many.
    if (internalParams != nullptr) std::memcpy(rfTest, internalParams, sizeof rfTest);

    // Filled in a local first, so that a refused rate leaves the previous streamFormat in place.
    // The members dev and rx must already be stored here, since bulkMode reads dev.mode.
    StreamFormat format;
    if (common::rsp::streamFormatForRate(lowIfStream(), bulkMode(), format, dev.fsFreq.fsHz) !=
        0) {
        report("init", __LINE__, 0, "fsMHz out of range %.3f", dev.fsFreq.fsHz / 1e6);
        initStage = 2;
        return zovizid_api_OutOfRange;
    }
    streamFormat = format;
    // The caller's record says how many samples a packet of this stream holds.
    if (devParams != nullptr) devParams->samplesPerPkt = static_cast<uint32_t>(format.samplesPerPacket);
    // Clears the toggles and pending flags before anything is sent. The change flags are not part
    // of it and are cleared by the lines that follow.
    resetState();
    // Starts the change flags from nothing. initHardware raises the DC/IQ and decimation ones
    // again, and configureAgc the AGC one, so the stream's first takeStreamChanges finds those
    // settings to take up.
    streamRestarted = dcIqChanged = decimationChanged = 0;
    agcConfigured = agcJustEnabled = agcRearmed = overloadAcked = 0;
    refreshIfOutput();
    // No gain has been applied yet. A checked gain lies between minGr and 59, so it is never -1.
    appliedGrDb = -1;
    loState = common::rsp::kDefaultLoHz;
    bandReinit = false;
    // programGain unpacks this as dcCal in the low eight bits and speedUp above them, so 3 means
    // dcCal 3 and speedUp 0.
    appliedDc = 3;
    // With the previous state taken as off, an AGC enabled in the first record counts as just
    // enabled in configureAgc.
    agcPrevious = 0;

    if (applyLoMode() == 0) {
        // selectBand works on a scratch record, so band, loState and bandReinit change together or
        // not at all. A failure here does not end init: the defaults set above stay, and
        // programBand has its own result in initHardware.
        BandRecord scratch;
        if (selectBand(scratch) == 0) {
            band = scratch;
            loState = scratch.loHz;
            bandReinit = scratch.reinit;
        }
    }
    const int32_t hw = initHardware();
    if (hw != 0) {
        initStage = 3;
        return hw;
    }
    state = ProtocolState::kInitialised;
    // No resync is asked for, because initHardware has just read the toggles from the stream.
    const int32_t started = start(false);
    if (started != 0) {
        initStage = 4;
        // Leave the receiver uninitialised and powered down so that Init can
        // be tried again instead of being refused as initialised already.
        powerDown();
        state = ProtocolState::kUninitialised;
    }
    return started;
}

// Brings up the bridge, then programs the band, the gain and the sample rate, and ends with a
// short trial reception that is stopped again. It relies on streamFormat, dev and rx as init left
// them. On success nothing is pending and the stream is at rest, ready for start.
int32_t ZudProtocol::initHardware() {
    if (bridgeSetUp() != 0) return zovizid_api_HwError;
    const int32_t b = bridgeInit();
    if (b != 0) {
        report("initHardware", __LINE__, 2, "Tuner%d: bridge init returned error %d", tuner, b);
        return zovizid_api_HwError;
    }
    computeFeatureBits();
    if (writeRegister(0x09, 0x28BB85) != 0) {
        report("initHardware", __LINE__, 2, "register 0x09 write failed 0x%08X", 1u);
        return zovizid_api_HwError;
    }
    // formatCode comes from the stream format that init computed, so that step has to come before
    // this one.
    if (writeRegister(0x07, static_cast<uint32_t>(streamFormat.formatCode)) != 0) return zovizid_api_HwError;
    applyTunerDc();
    applyLoMode();
    // IQ correction brings DC correction with it: IQenable 1 with DCenable 0 becomes 1 and 1. With
    // IQenable 0, DCenable keeps its own value. Only the driver's copy changes, not the caller's
    // record.
    if (rx.ctrlParams.dcOffset.IQenable) rx.ctrlParams.dcOffset.DCenable = rx.ctrlParams.dcOffset.IQenable;
    dcIqChanged = 1;
    decimationShift = programDecimationShift();
    decimationChanged = 1;
    // Needs streamFormat, because the lowest set point depends on the packet size. With 384
    // samples per packet, -65 passes the parameter check but is reported here; init then goes on
    // with agcConfigured still 0.
    configureAgc();

    rfPending = false;
    int32_t rc = programBand(false);
    if (rc != 0) return rc;
    // programGain refuses a new gain while earlier ones fill all its slots, so the first gain must
    // start with nothing pending.
    gainPending = false;
    // The false keeps the range check on. It goes further than the table in validateParams, since
    // it also asks lnaStateAllowed about the chosen LNA state.
    rc = programGain(false);
    if (rc != 0) return rc;
    rc = initOtherTuners();
    if (rc != 0) return rc;

    // The first rate is programmed with reCal forced to 1, and the caller's choice is put back
    // before rc is looked at, so a failure does not leave the forced value in dev.
    const uint8_t reCal = dev.fsFreq.reCal;
    dev.fsFreq.reCal = 1;
    rc = programSampleRateWhenAcked();
    dev.fsFreq.reCal = reCal;
    if (rc != 0) return rc;

    // One receive cycle teaches us the toggles the bridge currently echoes.
    if (bulkMode()) {
        // Stops the bridge and empties the pipe first, so that packets left from an earlier run
        // are not read as this cycle's toggles.
        receiveStopRequest();
        io->streamEvent(StreamEventKind::kDrain);
    }
    if (io->streamEvent(StreamEventKind::kStart) != 0) return zovizid_api_HwError;
    // The band, gain and rate steps above may have left updates pending. resyncToggles adopts the
    // toggles found in the stream and clears those flags. If either call fails, both the bridge
    // and the transport are stopped before returning.
    if (receiveStartRequest() != 0 || resyncToggles() != 0) {
        receiveStopRequest();
        io->streamEvent(StreamEventKind::kStop);
        return zovizid_api_HwError;
    }
    // Used instead of stopReceive, which would also set the state to stopped although init has not
    // reached the initialised state yet.
    stopTransportAndReceive();
    return 0;
}

}  // namespace zovizid::device::common::rsp
