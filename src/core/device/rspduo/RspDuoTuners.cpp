// Each tuner on its own channel: the channel mechanism the slave and tuner B
// share, tuner B bound to its own record in dual-tuner mode and programmed
// from it, updates routed by the tuner they name, and the slave's requests
// to drop its own pending updates.
#include <cstring>
#include <utility>

#include "core/api/TunerRecord.h"
#include "core/device/rspduo/RspDuoProtocol.h"

namespace zovizid::device::rspduo {

void Protocol::swapChannel(Channel& c) {
    otherChannelIn_ = !otherChannelIn_;
    std::swap(rx, c.rx);
    std::swap(rxParams, c.rxParams);
    std::swap(band, c.band);
    std::swap(loState, c.loState);
    std::swap(bandReinit, c.bandReinit);
    std::swap(ifHz, c.ifHz);
    std::swap(programmedRfHz, c.programmedRfHz);
    std::swap(appliedDc, c.appliedDc);
    std::swap(appliedGrDb, c.appliedGrDb);
    std::swap(lnaGrDb, c.lnaGrDb);
    std::swap(decimationShift, c.decimationShift);
    std::swap(ifKHz, c.ifKHz);
    std::swap(tuner, c.tuner);
    std::swap(agcPrevious, c.agcPrevious);
    // What a tuner's programming changed is for that tuner's stream.
    std::swap(ifChanged, c.ifChanged);
    std::swap(dcIqChanged, c.dcIqChanged);
    std::swap(decimationChanged, c.decimationChanged);
    std::swap(agcConfigured, c.agcConfigured);
    std::swap(agcJustEnabled, c.agcJustEnabled);
    std::swap(agcRearmed, c.agcRearmed);
    std::swap(overloadAcked, c.overloadAcked);
}

Channel Protocol::channelFor(uint32_t tunerOut, zovizid_api_RxChannelParamsT* record) {
    // Through swapChannel, so that its one list of fields serves both.
    const bool otherWasIn = otherChannelIn_;
    Channel c;
    swapChannel(c);
    Channel copy = c;
    swapChannel(c);
    otherChannelIn_ = otherWasIn;
    copy.tuner = static_cast<int32_t>(tunerOut);
    copy.rxParams = record;
    return copy;
}

uint64_t Protocol::takeOtherChanges() {
    // The receiver's own change (a restarted stream) is not the channel's.
    const uint8_t restarted = streamRestarted;
    swapChannel(other);
    streamRestarted = 0;
    const uint64_t changes = takeStreamChanges();
    swapChannel(other);
    streamRestarted = restarted;
    return changes;
}

void Protocol::setTunerSwitches(uint32_t t) {
    // Tuner 1's AM notch exists on tuner 1 only: with both tuners alike,
    // record A says.
    if (t & kTunerA) features.rspDuoTuner1AmNotch(kTunerA, false);
    features.rspDuoBroadcastNotch(t, false);
    features.rspDuoDabNotch(t, false);
    if (t & kTunerB) features.rspDuoBiasT(false, false);
}

void Protocol::selectChannelBand() {
    refreshIfOutput();
    if (applyLoMode() != 0) return;
    common::rsp::BandRecord chosen;
    if (selectBand(chosen) != 0) return;
    band = chosen;
    loState = chosen.loHz;
    bandReinit = chosen.reinit;
}

int32_t Protocol::programChannelTuner() {
    int32_t rc = applyTunerDc();
    if (rc != 0) return rc;
    takeDcIqSettings();
    decimationShift = programDecimationShift();
    decimationChanged = 1;
    setTunerSwitches(static_cast<uint32_t>(tuner));
    // The band's GPIO writes carry the switches.
    rc = programBand(false);
    if (rc != 0) return rc;
    // Bounded like every wait of the handshake: an unacknowledged gain
    // update is given up after 16 waits of 25 ms.
    waitForAck(common::rsp::kUpdateGain);
    return programGain(false);
}

// ---- Dual-tuner mode ---------------------------------------------------------------

int32_t Protocol::checkOtherTuners() {
    if (mode != kModeDual || secondRecord_ == nullptr) return 0;
    const zovizid_api_RxChannelParamsT b = loadTunerRecord(*secondRecord_);
    const int32_t own = tuner;
    tuner = static_cast<int32_t>(kTunerB);  // the reports name tuner 2
    const int32_t rc = validateParams(dev, b);
    tuner = own;
    secondDiffers_ = std::memcmp(&b, &rx, sizeof b) != 0;
    return rc;
}

int32_t Protocol::initOtherTuners() {
    if (mode != kModeDual) return 0;
    // Both tuners came up alike from record A: tuner B's channel starts as
    // tuner A's, with its own record.
    other = channelFor(kTunerB, secondRecord_);
    if (secondRecord_ != nullptr) other.rx = loadTunerRecord(*secondRecord_);
    tuner = static_cast<int32_t>(kTunerA);
    // The stream has not started: nothing can acknowledge what the common
    // bring-up sent, and the toggles are read afresh before it starts.
    int32_t rc = 0;
    if (amPort() == 1) {
        clearPendingUpdates();
        selectChannelBand();
        rc = programChannelTuner();
    }
    if (rc == 0 && secondRecord_ != nullptr && secondDiffers_) {
        clearPendingUpdates();
        swapChannel(other);
        selectChannelBand();
        rc = programChannelTuner();
        swapChannel(other);
    }
    return rc;
}

int32_t Protocol::update(uint32_t tunerArg, uint32_t reason, uint32_t ext1) {
    if (mode != kModeDual || otherChannelIn_ || bothIn_) return ZudProtocol::update(tunerArg, reason, ext1);
    if (tunerArg == kTunerB) {
        swapChannel(other);
        const int32_t rc = ZudProtocol::update(kTunerB, reason, ext1);
        swapChannel(other);
        return rc;
    }
    if (tunerArg == kTunerBoth) return updateBoth(reason, ext1);
    return ZudProtocol::update(kTunerA, reason, ext1);
}

int32_t Protocol::updateBoth(uint32_t reason, uint32_t ext1) {
    zovizid_api_RxChannelParamsT* recordB = other.rxParams;
    // Both tuners alike from record A, which record B takes first.
    if (rxParams != nullptr && recordB != nullptr) storeTunerRecord(*recordB, loadTunerRecord(*rxParams));
    bothIn_ = true;
    tuner = static_cast<int32_t>(kTunerBoth);
    const int32_t rc = ZudProtocol::update(kTunerBoth, reason, ext1);
    tuner = static_cast<int32_t>(kTunerA);
    bothIn_ = false;
    // Tuner B's channel is tuner A's again, the changes for its stream too,
    // and its record holds what was applied.
    other = channelFor(kTunerB, recordB);
    if (rxParams != nullptr && recordB != nullptr) storeTunerRecord(*recordB, loadTunerRecord(*rxParams));
    return rc;
}

// ---- The slave's reset requests -------------------------------------------------------

void Protocol::applySlaveResetFlags(uint32_t t) {
    Channel* away = static_cast<uint32_t>(tuner) == t ? nullptr : &other;
    if (away != nullptr && static_cast<uint32_t>(away->tuner) != t) return;
    zovizid_api_ResetSlaveFlagsT& asked = (away != nullptr ? away->rx : rx).rspDuoTunerParams.resetSlaveFlags;
    const int32_t own = static_cast<int32_t>(t);
    if (asked.resetGainUpdate != 0) {
        asked.resetGainUpdate = 0;
        if (gainPending && gainFirstTuner == own) {
            gainToggle ^= 1;
            gainPending = false;
            gainOutstanding = 0;
            io->clearPendingUpdate(common::rsp::kUpdateGain);
        }
    }
    if (asked.resetRfUpdate != 0) {
        asked.resetRfUpdate = 0;
        if (rfPending && rfPendingTuner == own) {
            rfToggle ^= 1;
            rfPending = false;
            io->clearPendingUpdate(common::rsp::kUpdateRf);
        }
    }
}

int32_t Protocol::resetSlaveFlags(uint32_t tunerArg) {
    if (slaveTuner == 0 || tunerArg != slaveTuner) return zovizid_api_InvalidMode;
    applySlaveResetFlags(tunerArg);
    zovizid_api_RxChannelParamsT* record = static_cast<uint32_t>(tuner) == tunerArg ? rxParams : other.rxParams;
    if (record != nullptr) {
        storeShared(record->rspDuoTunerParams.resetSlaveFlags.resetGainUpdate, static_cast<unsigned char>(0));
        storeShared(record->rspDuoTunerParams.resetSlaveFlags.resetRfUpdate, static_cast<unsigned char>(0));
    }
    return 0;
}

}  // namespace zovizid::device::rspduo
