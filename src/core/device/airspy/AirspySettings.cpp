// The Airspy driver's settings: device rate, RF with the crystal
// correction, gain from the tables or AGC, bias-T and decimation, and the
// update that applies the ones its reason bits name.
#include <algorithm>
#include <cmath>

#include "core/device/airspy/AirspyDevice.h"
#include "core/device/common/EventSink.h"

namespace zovizid::device {
namespace {

constexpr int kHighestStep = airspy::kGainSteps - 1;

}  // namespace

// The smallest listed rate that is not below the wanted one; 0 for none.
uint32_t AirspyDevice::chooseDeviceRate(double wantedHz) const {
    if (!(wantedHz >= kMinFsHz)) return 0;
    uint32_t best = 0;
    for (int k = 0; k < rateCount_; ++k) {
        if (rates_[k] >= wantedHz && (best == 0 || rates_[k] < best)) best = rates_[k];
    }
    return best;
}

zovizid_api_ErrT AirspyDevice::checkRf(double rfHz) {
    if (rfHz >= kMinRfHz && rfHz <= kMaxRfHz) return zovizid_api_Success;
    logMessage(kLogError, "checkRf", "frequency %.0f Hz outside %.0f - %.0f Hz", rfHz, kMinRfHz, kMaxRfHz);
    return zovizid_api_OutOfRange;
}

zovizid_api_ErrT AirspyDevice::applyRf() {
    const double rf = tunerA_->tunerParams.rfFreq.rfHz;
    if (const zovizid_api_ErrT r = checkRf(rf); r != zovizid_api_Success) return r;
    const double tuned = std::round(rf * (1.0 + 1e-6 * devParams_->ppm));
    if (airspy::setFrequency(*context_, static_cast<uint32_t>(tuned)) != 0) {
        logMessage(kLogError, "applyRf", "cannot tune to %.0f Hz", tuned);
        return zovizid_api_RfUpdateError;
    }
    rfHz_ = rf;
    return zovizid_api_Success;
}

// The requests' results are ignored: a gain the board did not take is
// still the gain the API asked for.
void AirspyDevice::applyGain(bool report) {
    const bool agc = tunerA_->ctrlParams.agc.enable != 0;
    const int table = sensitivityGains_.load();
    const airspy::GainRow* rows = table != 0 ? airspy::kSensitivityGains : airspy::kLinearityGains;
    const int step = std::min<int>(tunerA_->tunerParams.gain.LNAstate, kHighestStep);
    int index;
    if (agc) {
        airspy::setLnaAgc(*context_, true);
        airspy::setMixerAgc(*context_, true);
        airspy::setVgaGain(*context_, rows[step].vga);
        index = 0;
    } else {
        index = kHighestStep - step;
        airspy::setGainFromTables(*context_, rows, static_cast<uint8_t>(index));
    }
    bool changed = report;
    if (index == gainIndex_) changed = report && agc != agcOn_;
    gainIndex_ = index;
    gainStep_ = step;
    agcOn_ = agc;
    gainTable_ = table;
    auto& values = tunerA_->tunerParams.gain.gainVals;
    values.curr = static_cast<float>(index);
    values.max = static_cast<float>(kHighestStep);
    values.min = 0.0f;
    if (!changed || deps_.events == nullptr) return;
    zovizid_api_EventParamsT params{};
    params.gainParams.gRdB = static_cast<uint32_t>(tunerA_->tunerParams.gain.gRdB);
    params.gainParams.lnaGRdB = 0;
    params.gainParams.currGain = index;
    deps_.events->onEvent(zovizid_api_GainChange, zovizid_api_Tuner_A, &params);
}

void AirspyDevice::applyBiasTee() { airspy::setBiasTee(*context_, tunerA_->rsp1aTunerParams.biasTEnable == 1); }

zovizid_api_ErrT AirspyDevice::update(int /*tuner*/, uint32_t reasonForUpdate, uint32_t /*reasonForUpdateExt1*/) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!initialised_) return zovizid_api_NotInitialised;
    Changes changes;
    zovizid_api_ErrT result = zovizid_api_Success;
    if (reasonForUpdate & zovizid_api_Update_Dev_Fs) result = updateFs(changes);
    if (result == zovizid_api_Success &&
        ((reasonForUpdate & (zovizid_api_Update_Ctrl_Agc | zovizid_api_Update_Tuner_Gr)) != 0 ||
         sensitivityGains_.load() != gainTable_)) {
        applyGain(true);
        changes.gr = true;
    }
    if (result == zovizid_api_Success &&
        (reasonForUpdate & (zovizid_api_Update_Tuner_Frf | zovizid_api_Update_Dev_Ppm)) != 0) {
        result = applyRf();
        if (result == zovizid_api_Success) changes.rf = true;
    }
    if (result == zovizid_api_Success) {
        if (reasonForUpdate & zovizid_api_Update_Rsp1a_BiasTControl) applyBiasTee();
        if (reasonForUpdate & zovizid_api_Update_Ctrl_Decimation) applyDecimation();
    }
    // Also after a failed step: what took effect before it is reported.
    publishChanges(changes);
    return result;
}

// A new wanted rate on the same device rate and packing only restarts the
// conversion chain; anything else restarts the board's stream.
zovizid_api_ErrT AirspyDevice::updateFs(Changes& changes) {
    const double wanted = devParams_->fsFreq.fsHz;
    const uint32_t chosen = chooseDeviceRate(wanted);
    if (chosen == 0) {
        logMessage(kLogError, "update", "sample rate %.0f Hz not supported", wanted);
        return zovizid_api_OutOfRange;
    }
    const bool packing = chosen > kPackingAboveHz && context_->packingSupported;
    if (chosen == deviceFsHz_ && packing == context_->packingOn) {
        wantedFsHz_ = wanted;
        resetStreamState(false);  // notes the rate change
        return zovizid_api_Success;
    }
    airspy::stopReceiver(*context_);
    stopTransfers(transfers_);
    if (airspy::setSampleRate(*context_, chosen) != 0) return zovizid_api_FsUpdateError;
    deviceFsHz_ = chosen;
    if (context_->packingSupported) airspy::setPacking(*context_, packing);
    wantedFsHz_ = wanted;
    resetStreamState(false);  // the board runs at the new rate from here on: noted
    if (airspy::startReceiver(*context_) != 0) {
        initialised_ = false;
        running_.store(false);
        return zovizid_api_HwError;
    }
    if (const zovizid_api_ErrT r = startTransfers(); r != zovizid_api_Success) {
        initialised_ = false;
        running_.store(false);
        airspy::stopReceiver(*context_);
        return r;
    }
    if (const zovizid_api_ErrT r = applyRf(); r != zovizid_api_Success) return r;
    changes.rf = true;
    return zovizid_api_Success;
}

}  // namespace zovizid::device
