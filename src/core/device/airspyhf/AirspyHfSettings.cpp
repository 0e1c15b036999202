// The HF+ driver's parameter steps: rate, RF, gain (attenuator step or AGC)
// with its events, the two options the server sets, bias-T, decimation, and
// update, which runs them by the reason bits.
#include <cmath>

#include "core/device/airspyhf/AirspyHfDevice.h"
#include "core/device/common/EventSink.h"

namespace zovizid::device {
// The device runs at the smallest listed rate that serves the asked one;
// the sample path resamples down to it.
zovizid_api_ErrT AirspyHfDevice::applyFs(double fsHz) {
    const std::vector<uint32_t>& rates = context_->rates();
    int chosen = -1;
    for (size_t k = 0; k < rates.size(); ++k) {
        // A word the device listed but did not send reads 0: never a rate to run at.
        if (rates[k] == 0 || fsHz > rates[k] + 0.5) continue;
        if (chosen < 0 || rates[k] < rates[static_cast<size_t>(chosen)]) chosen = static_cast<int>(k);
    }
    if (!(fsHz > 0.0) || chosen < 0) {
        logMessage(kLogError, "applyFs", "sample rate %.0f Hz not supported (above 0, up to the device's highest)",
                   fsHz);
        return zovizid_api_OutOfRange;
    }
    if (context_->setSampleRate(static_cast<uint32_t>(chosen)) != 0) return zovizid_api_FsUpdateError;
    const double deviceHz = rates[static_cast<size_t>(chosen)];
    wantedFsHz_ = fsHz;
    deviceFsHz_ = deviceHz;
    std::lock_guard<std::mutex> lock(dspMutex_);
    inRateHz_ = deviceHz;
    outRateHz_ = std::fabs(fsHz - deviceHz) < 0.5 ? deviceHz : fsHz;
    // The change is noted with the rate, under one lock: the stream goes on
    // while the update's later steps wait for the board, and its first block
    // at the new rate may come before the update returns.
    rateChanged_ = true;
    stamp_.addChangesLocked(Changes{.fs = true});
    return zovizid_api_Success;
}

zovizid_api_ErrT AirspyHfDevice::applyRf(double rfHz) {
    const bool low = rfHz >= 0.0 && rfHz <= kLowBandTopHz;
    const bool high = rfHz >= kHighBandBottomHz && rfHz <= kHighBandTopHz;
    if (!low && !high) {
        logMessage(kLogError, "applyRf", "%.0f Hz outside 0 - 31 MHz and 60 - 260 MHz", rfHz);
        return zovizid_api_OutOfRange;
    }
    if (context_->setFrequency(rfHz) != 0) return zovizid_api_RfUpdateError;
    rfHz_ = rfHz;
    return zovizid_api_Success;
}

// Manual gain is only the attenuator step LNAstate chooses; the API's gRdB
// does not drive the hardware.
void AirspyHfDevice::applyGain(bool notify) {
    const std::vector<float>& steps = context_->attenuatorStepsDb();
    const int n = static_cast<int>(steps.size());
    const int index = std::min<int>(tunerA_->tunerParams.gain.LNAstate, std::max(n, 1) - 1);
    const bool agc = tunerA_->ctrlParams.agc.enable != 0;
    const uint8_t preamp = preampOption_.load() ? 1 : 0;
    double gain = 0.0;
    bool firstReport = false;  // a device without steps: the first report goes by notify alone
    if (agc) {
        context_->setAgc(1);
        agcThresholdState_ = agcHighThresholdOption_.load() ? 1 : 0;
        context_->setAgcThreshold(static_cast<uint8_t>(agcThresholdState_));
        preampState_ = preamp;
        context_->setPreamp(preamp);
    } else {
        context_->setAgc(0);
        agcThresholdState_ = -1;
        context_->setAttenuationStep(static_cast<uint8_t>(index));
        preampState_ = preamp;
        context_->setPreamp(preamp);
        if (n > 0) {
            gain = -steps[static_cast<size_t>(index)];
        } else if (!gainReported_) {
            firstReport = true;
            gainDb_ = 0.0;
            agcOn_ = false;
            gainReported_ = true;
            attenuationIndex_ = index;
            tunerA_->tunerParams.gain.gainVals = {0.0f, 0.0f, 0.0f};
        }
    }
    bool due = notify;
    if (notify && !firstReport && gainReported_ && gain == gainDb_) due = agc != agcOn_;
    gainReported_ = true;
    agcOn_ = agc;
    attenuationIndex_ = index;
    gainDb_ = gain;
    tunerA_->tunerParams.gain.gainVals.curr = static_cast<float>(gain);
    tunerA_->tunerParams.gain.gainVals.max = 0.0f;
    tunerA_->tunerParams.gain.gainVals.min = n > 0 ? -steps.back() : 0.0f;
    if (!due || deps_.events == nullptr) return;
    zovizid_api_EventParamsT params{};
    params.gainParams.gRdB = static_cast<unsigned>(tunerA_->tunerParams.gain.gRdB);
    params.gainParams.lnaGRdB = 0;
    params.gainParams.currGain = gain;
    deps_.events->onEvent(zovizid_api_GainChange, zovizid_api_Tuner_A, &params);
}

// How the server's option changes reach a running device.
void AirspyHfDevice::applyOptions() {
    const int preamp = preampOption_.load() ? 1 : 0;
    if (preamp != preampState_) {
        preampState_ = preamp;
        context_->setPreamp(static_cast<uint8_t>(preamp));
    }
    const int threshold = agcHighThresholdOption_.load() ? 1 : 0;
    if (agcOn_ && threshold != agcThresholdState_) {
        agcThresholdState_ = threshold;
        context_->setAgcThreshold(static_cast<uint8_t>(threshold));
    }
}

void AirspyHfDevice::applyBiasTee() {
    biasTeeOn_ = tunerA_->rsp1aTunerParams.biasTEnable == 1;
    context_->setBiasTee(biasTeeOn_ ? 1 : 0);
}

zovizid_api_ErrT AirspyHfDevice::update(int /*tuner*/, uint32_t reason, uint32_t /*reasonExt1*/) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!initialised_) return zovizid_api_NotInitialised;
    // What took effect is reported on every way out, so a failure at the RF
    // step still announces a rate or ppm change made before it.
    Changes changes;
    zovizid_api_ErrT result = zovizid_api_Success;
    do {
        if ((reason & zovizid_api_Update_Dev_Fs) != 0) {
            result = applyFs(devParams_->fsFreq.fsHz);  // notes the change itself
            if (result != zovizid_api_Success) break;
        }
        if ((reason & zovizid_api_Update_Dev_Ppm) != 0) {
            context_->setPpm(devParams_->ppm, true);
            changes.rf = true;
        }
        if ((reason & zovizid_api_Update_Tuner_Frf) != 0) {
            result = applyRf(tunerA_->tunerParams.rfFreq.rfHz);
            if (result != zovizid_api_Success) break;
            changes.rf = true;
        }
        if ((reason & (zovizid_api_Update_Tuner_Gr | zovizid_api_Update_Ctrl_Agc)) != 0) {
            applyGain(true);
            changes.gr = true;
        } else {
            applyOptions();
        }
        if ((reason & zovizid_api_Update_Rsp1a_BiasTControl) != 0 && context_->biasTeeCount() > 0) applyBiasTee();
        if ((reason & zovizid_api_Update_Ctrl_Decimation) != 0) applyDecimation();
    } while (false);
    publishChanges(changes);
    return result;
}

}  // namespace zovizid::device
