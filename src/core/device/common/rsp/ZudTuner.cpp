// Tuner programming: band, LO, RF synthesiser, sample rate, DC offset and
// the synchronous-update schedule.
#include <cstdint>

#include "core/device/common/rsp/IfPlan.h"
#include "core/device/common/rsp/RfSynth.h"
#include "core/device/common/rsp/StatusWord.h"
#include "core/device/common/rsp/ZudProtocol.h"

namespace zovizid::device::common::rsp {


// The mask keeps the low 24 bits, so sign bits of a negative word do not reach the register write.
int32_t ZudProtocol::writeTunerWord(bool sync, int32_t word) {
    // Bit 5 of the register number makes the bridge apply the word at the
    // scheduled sample instead of at once.
    return writeRegister(sync ? 0x29 : 0x09, static_cast<uint32_t>(word) & 0xFFFFFF);
}

// The record goes to out and the member band is left alone, so a refused frequency does not
// disturb the band in use; adoptBand makes the result current.
int32_t ZudProtocol::selectBand(BandRecord& out) {
    double mhz = 0.0;
    if (common::rsp::frontEndForRf(rx.tunerParams.loMode, loState, out, rx.tunerParams.rfFreq.rfHz, &mhz) !=
        0) {
        report("selectBand", __LINE__, 2, "Tuner%d: rfMHz out of range %.3f", tuner, mhz);
        return zovizid_api_OutOfRange;
    }
    return 0;
}

// Writes no register. The new loState matters to the next selectBand, which passes it on with the
// LO mode, so this has to run before the band is selected.
int32_t ZudProtocol::applyLoMode() {
    // The helper works on a copy, so a refused mode leaves loState as it was.
    uint32_t lo = static_cast<uint32_t>(loState);
    if (common::rsp::loFrequencyHz(rx.tunerParams.loMode, lo) != 0) {
        report("applyLoMode", __LINE__, 0, "Tuner%d: invalid mode %d", tuner, rx.tunerParams.loMode);
        return zovizid_api_OutOfRange;
    }
    loState = static_cast<int32_t>(lo);
    return 0;
}

int32_t ZudProtocol::applyTunerDc() {
    const zovizid_api_DcOffsetTunerT& dc = rx.tunerParams.dcOffsetTuner;
    if (dc.dcCal > 5) {
        report("applyTunerDc", __LINE__, 0, "Tuner%d: dcCal out of range[%d:%d] %d", tuner, 0, 5, dc.dcCal);
        return zovizid_api_OutOfRange;
    }
    if (dc.speedUp > 1) {
        report("applyTunerDc", __LINE__, 0, "Tuner%d: speedUp out of range[%d:%d] %d", tuner, 0, 1,
               dc.speedUp);
        return zovizid_api_OutOfRange;
    }
    // The unsigned cast lets one test catch both ends: a trackTime of -1 becomes 4294967295 and is
    // refused. refreshRateTime is tested the same way below.
    if (static_cast<uint32_t>(dc.trackTime) > 63) {
        report("applyTunerDc", __LINE__, 0, "Tuner%d: trackTime out of range[%d:%d] %d", tuner, 0, 63,
               dc.trackTime);
        return zovizid_api_OutOfRange;
    }
    if (static_cast<uint32_t>(dc.refreshRateTime) > 4095) {
        report("applyTunerDc", __LINE__, 0, "Tuner%d: refreshRateTime out of range[%d:%d] %d", tuner, 0, 4095,
               dc.refreshRateTime);
        return zovizid_api_OutOfRange;
    }
    appliedDc = static_cast<uint16_t>(dc.dcCal | dc.speedUp << 8);
    // trackTime starts at bit 4 and its limit of 63 keeps it below bit 10, where refreshRateTime
    // starts. For example, trackTime 1 with refreshRateTime 2048 gives 0x200016.
    const int32_t word = 0x200006 | dc.trackTime << 4 | dc.refreshRateTime << 10;
    if (writeRegister(0x09, static_cast<uint32_t>(word) & 0xFFFFFF) != 0) {
        report("applyTunerDc", __LINE__, 0, "Tuner%d: register write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    return 0;
}

// programRf takes ifHz and programBand takes ifKHz from here, so after a change of bandwidth, IF
// type or sample rate this must run before either of them.
void ZudProtocol::refreshIfOutput() {
    ifHz = common::rsp::ifFrequencyHz(rx.tunerParams.bwType, rx.tunerParams.ifType, dev.fsFreq.fsHz);
    ifKHz = common::rsp::ifKHzFor(rx.tunerParams.ifType);
    ifChanged = 1;
}

// Needs band and ifHz to be current, since the synthesiser words are worked out from both. A call
// while an earlier RF update is still pending is refused; programRfWhenAcked waits first.
int32_t ZudProtocol::programRf() {
    if (rfPending) {
        report("programRf", __LINE__, 1, "Tuner%d: previous Rf update not received (or timed out)", tuner);
        return zovizid_api_RfUpdateError;
    }
    const double rfHz = rx.tunerParams.rfFreq.rfHz;
    if (checkRfRange(rfHz) != 0) return zovizid_api_OutOfRange;
    common::rsp::RfSynthWords words;
    common::rsp::rfSynthWord(band, words, rfHz, dev.ppm, ifHz);
    programmedRfHz = words.synthHz;
    if (words.error == 2) {
        report("programRf", __LINE__, 1,
               "Tuner%d: detected FRAC out of range - returning without programming tuner", tuner);
        return zovizid_api_OutOfRange;
    }
    if (words.error == 1) {
        report("programRf", __LINE__, 1,
               "Tuner%d: detected INT out of range - returning without programming tuner", tuner);
        return zovizid_api_OutOfRange;
    }
    // Both words use the same register, 0x29 when synchronous and 0x09 otherwise, so they are
    // scheduled alike.
    const bool sync = rx.tunerParams.rfFreq.syncUpdate == 1;
    if (writeTunerWord(sync, words.afcWord) != 0) {
        report("programRf", __LINE__, 1, "Tuner%d: AFC register write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    if (writeTunerWord(sync, words.rfWord) != 0) {
        report("programRf", __LINE__, 1, "Tuner%d: RF register write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    // Reached once both words are written; a failed write returns earlier and leaves no new update
    // marked as pending.
    noteUpdateSent(kUpdateRf);
    // -1 means no gain has been applied yet, so there are no figures to bring up to date.
    if (appliedGrDb != -1) refreshGainFigures();
    return 0;
}

int32_t ZudProtocol::checkRfRange(double rfHz) {
    // The index is tested first so that the limit lookups see 0 to 5. The comparisons are negated
    // so that a NaN frequency is refused too; both band edges are accepted.
    if (band.band < 0 || band.band > 5 || !(rfHz >= common::rsp::bandLowMHz(band.band) * 1e6) ||
        !(rfHz <= common::rsp::bandHighMHz(band.band) * 1e6)) {
        report("programRf", __LINE__, 0, "Tuner%d: rfHz out of range %.1fHz (abs=1)", tuner, rfHz);
        return zovizid_api_OutOfRange;
    }
    return 0;
}

int32_t ZudProtocol::programSampleRate() {
    if (fsPending) {
        report("programSampleRate", __LINE__, 1, "Previous Fs update not recieved (or timed out)");
        return zovizid_api_FsUpdateError;
    }
    const double fsHz = dev.fsFreq.fsHz;
    // Written as a negated range so that NaN is refused; exactly 2 MHz and 10 MHz pass.
    if (!(fsHz >= 2000000.0 && fsHz <= 10000000.0)) {
        report("programSampleRate", __LINE__, 0, "fsHz out of range %.6fHz ", fsHz);
        return zovizid_api_OutOfRange;
    }
    int32_t words[2] = {};
    if (common::rsp::adcClockWord(streamFormat.clockDivider, streamFormat.clockSelect, dev.fsFreq.reCal,
                                  words, fsHz, dev.ppm) != 0) {
        report("programSampleRate", __LINE__, 1, "requested invalid IntVal");
        return zovizid_api_OutOfRange;
    }
    // As with the tuner word, bit 5 selects the scheduled form: 0x04 becomes 0x24 and 0x03 becomes
    // 0x23.
    const bool sync = dev.fsFreq.syncUpdate == 1;
    if (writeRegister(sync ? 0x24 : 0x04, static_cast<uint32_t>(words[0])) != 0) return zovizid_api_HwError;
    if (writeRegister(sync ? 0x23 : 0x03, static_cast<uint32_t>(words[1])) != 0) return zovizid_api_HwError;
    noteUpdateSent(kUpdateFs);
    return 0;
}

int32_t ZudProtocol::writeGpioGroup(uint8_t byte12, uint8_t byte13, bool latch) {
    // Every write is made even after a failure, so the expander ends up as
    // close to the shadows as the bus allows; the first failure is reported.
    int32_t first = writeGpio(0x12, byte12);
    const int32_t second = writeGpio(0x13, byte13);
    // A later failure does not replace an earlier one: if port 0x12 succeeds and 0x13 fails, the
    // code from 0x13 is returned whatever the latch writes give.
    if (first == 0) first = second;
    if (latch) {
        const int32_t third = writeGpio(0x00, 0x00);
        if (first == 0) first = third;
        const int32_t fourth = writeGpio(0x01, 0x00);
        if (first == 0) first = fourth;
    }
    return first;
}

// Sends the band word, then the band GPIO, then the RF. A bandwidth-only call ends there and
// leaves bandReinit set for the next full call; a full call goes on to the closing tuner words,
// with a second band and RF pass when bandReinit is set.
int32_t ZudProtocol::programBand(bool bwOnly) {
    const int32_t word = adjustBandWord(
        common::rsp::ifBandwidthWord(band, rx.tunerParams.bwType, ifKHz, bwOnly && bandReinit));
    if (writeRegister(0x09, static_cast<uint32_t>(word)) != 0) {
        report("programBand", __LINE__, 2, "Tuner%d: register 0x09 write failed 0x%08X", tuner, 1u);
        return zovizid_api_HwError;
    }
    const int32_t gpio = writeBandGpio();
    if (gpio != 0) return gpio;
    bool reportAfterReinit = false;
    // The RF is programmed twice in this case. rfReport is held back during the first pass and
    // restored just before the second.
    if (!bwOnly && bandReinit) {
        reportAfterReinit = rfReport;
        rfReport = false;
    }
    int32_t rc = programRfWhenAcked();
    if (rc != 0) {
        if (!bwOnly) rfReport = false;
        return rc;
    }
    if (bwOnly) return 0;
    // Cleared on entry, so the extra pass runs once for each time the flag is set.
    if (bandReinit) {
        bandReinit = false;
        uint32_t status = 0;
        // The status is read between the two RF passes but decoded after the second, when the
        // closing words are built from it.
        if (readStatusWord(status) != 0) return zovizid_api_HwError;
        const int32_t bwWord = adjustBandWord(common::rsp::ifBandwidthWord(band, rx.tunerParams.bwType, ifKHz, true));
        if (writeRegister(0x09, static_cast<uint32_t>(bwWord)) != 0) return zovizid_api_HwError;
        rfReport = reportAfterReinit;
        // The first pass left an RF update pending, which programRf would refuse, hence the
        // waiting form.
        rc = programRfWhenAcked();
        if (rc != 0) return rc;
        common::rsp::StatusFields fields;
        common::rsp::decodeStatusWord(fields, status);
        int32_t first = 0, second = 0;
        common::rsp::tunerInitWords(fields, 1, first, second);
        if (writeRegister(0x09, static_cast<uint32_t>(first) & 0xFFFFFF) != 0) return zovizid_api_HwError;
        if (writeRegister(0x09, static_cast<uint32_t>(second) & 0xFFFFFF) != 0) return zovizid_api_HwError;
        return 0;
    }
    // Without a reinit the two closing words are fixed instead of being derived from the status
    // word.
    if (writeRegister(0x09, 0x00000D) != 0) return zovizid_api_HwError;
    if (writeRegister(0x09, 0x00000E) != 0) return zovizid_api_HwError;
    return 0;
}

// Splits the sample number into 16-bit halves, low half first: 0x12345678 puts 0x5678 in register
// 0x13 and 0x1234 in 0x14.
int32_t ZudProtocol::writeSyncSample(uint32_t sample) {
    if (writeRegister(0x13, sample & 0xFFFF) != 0) return zovizid_api_HwError;
    if (writeRegister(0x14, sample >> 16) != 0) return zovizid_api_HwError;
    return 0;
}

LowIfFactors ZudProtocol::syncRateFactors() const {
    return common::rsp::lowIfRateFactors(rx.tunerParams.bwType, rx.tunerParams.ifType, dev.fsFreq.fsHz);
}

// Scales the caller's period and sample number, sends the period if it changed, then either writes
// the sample number or leaves it in nextSyncSample for syncUpdate.
int32_t ZudProtocol::programSyncUpdate() {
    uint32_t period = dev.syncUpdate.period;
    uint32_t sample = dev.syncUpdate.sampleNum;
    const common::rsp::LowIfFactors f = syncRateFactors();
    // Both figures are scaled alike, so the sample keeps its place relative to the period. With
    // shift 2 and divisor 3, a period of 1000 becomes 12000.
    if (f.active) {
        period = (period << f.shift) * f.divisor;
        sample = (sample << f.shift) * f.divisor;
    }
    // Decimation multiplies further by a power of two: a decimationShift of 3 turns 12000 into
    // 96000.
    if (rx.ctrlParams.decimation.enable) {
        period <<= decimationShift;
        sample <<= decimationShift;
    }
    // An unchanged period is not sent again. Bit 23 is set in the word that goes to register 0x12.
    if (static_cast<int32_t>(period) != syncPeriod) {
        syncPeriod = static_cast<int32_t>(period);
        if (writeRegister(0x12, (period | 0x800000) & 0xFFFFFF) != 0) {
            report("programSyncUpdate", __LINE__, 0, "Tuner%d: register write failed 0x%08X", tuner, 1u);
            return zovizid_api_HwError;
        }
    }
    const uint32_t limit = static_cast<uint32_t>(streamFormat.syncLimit);
    if (sample > limit) {
        // The period is the divisor below, so zero has to be replaced.
        if (syncPeriod == 0) syncPeriod = 1024;
        // Advance by whole periods past the 32-bit wrap, below the limit.
        const uint64_t step = static_cast<uint32_t>(syncPeriod);
        // Rounds up to the whole periods needed to reach 2^32. With period 1024 and sample
        // 4294967000, 296 samples remain, so one period is added and the 32-bit result is 728.
        const uint64_t periods = ((1ull << 32) - sample + step - 1) / step;
        sample = static_cast<uint32_t>(sample + periods * step);
        nextSyncSample = static_cast<int32_t>(sample);
        io->raiseDeviceFlag();
        return 0;
    }
    return writeSyncSample(sample);
}

int32_t ZudProtocol::syncUpdate(int32_t sampleHint) {
    // -1 means nothing is deferred. The hint only gates the write: a negative one leaves the
    // deferred sample waiting, and its value is not used otherwise.
    if (nextSyncSample == -1 || sampleHint < 0) return 0;
    // The deferred pass programs the sample worked out when the update was
    // deferred: recomputing it from the caller's record would find it near
    // the wrap again and defer it for ever.
    const int32_t rc = writeSyncSample(static_cast<uint32_t>(nextSyncSample));
    // After a failed write the sample stays deferred, so a later call tries it again.
    if (rc == 0) nextSyncSample = -1;
    return rc;
}

// By the limit on waitForAck, this can block for up to 16 waits of 25 ms, 400 ms in all, before
// programming.
int32_t ZudProtocol::programRfWhenAcked() {
    waitForAck(kUpdateRf);
    return programRf();
}

int32_t ZudProtocol::programSampleRateWhenAcked() {
    waitForAck(kUpdateFs);
    return programSampleRate();
}

// The RF goes first; if it fails, the sample rate is not touched.
int32_t ZudProtocol::programRfAndSampleRate() {
    int32_t rc = programRfWhenAcked();
    if (rc != 0) return rc;
    // reCal feeds the clock words of this one programming and is cleared whether or not it
    // succeeds, so later rate updates do not inherit it.
    dev.fsFreq.reCal = 1;
    rc = programSampleRateWhenAcked();
    dev.fsFreq.reCal = 0;
    return rc;
}

}  // namespace zovizid::device::common::rsp
