// The RTL-SDR driver's settings: sample rate, bandwidth, gain, RF with the
// direct-sampling choice, bias-T and decimation, and the update that applies
// the ones its reason bits name.
#include <algorithm>
#include <cmath>

#include "core/api/TunerRecord.h"
#include "core/device/rtlsdr/RtlSdrDevice.h"
#include "core/device/rtlsdr/TunerInfo.h"
#include "core/device/common/EventSink.h"

namespace zovizid::device {
namespace {

constexpr double kMaxRfHz = 4294967295.0;

bool fsSupported(double fsHz) {
    return (fsHz > 225'000.0 && fsHz <= 300'000.0) || (fsHz > 900'000.0 && fsHz <= 3'200'000.0);
}

}  // namespace

// One step of an update: the reason bits it answers (0: every update
// looks at it and decides itself) and what it does.
struct RtlSdrDevice::Step {
    uint32_t reasons;
    zovizid_api_ErrT (RtlSdrDevice::*apply)(uint32_t reasons, Changes& changes);
};

const RtlSdrDevice::Step RtlSdrDevice::kUpdateSteps[] = {
    {zovizid_api_Update_Dev_Ppm, &RtlSdrDevice::updatePpm},
    {zovizid_api_Update_Dev_Fs, &RtlSdrDevice::updateFs},
    {zovizid_api_Update_Dev_Fs | zovizid_api_Update_Tuner_BwType, &RtlSdrDevice::updateBandwidth},
    {zovizid_api_Update_Tuner_Gr | zovizid_api_Update_Ctrl_Agc, &RtlSdrDevice::updateGain},
    {0, &RtlSdrDevice::updateRf},
    {zovizid_api_Update_Rsp1a_BiasTControl, &RtlSdrDevice::updateBiasT},
    {zovizid_api_Update_Ctrl_Decimation, &RtlSdrDevice::updateDecimation},
};

zovizid_api_ErrT RtlSdrDevice::update(int /*tuner*/, uint32_t reasonForUpdate, uint32_t /*reasonForUpdateExt1*/) {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!initialised_) return zovizid_api_NotInitialised;
    Changes changes;
    zovizid_api_ErrT result = zovizid_api_Success;
    for (const Step& step : kUpdateSteps) {
        if (step.reasons != 0 && (reasonForUpdate & step.reasons) == 0) continue;
        result = (this->*step.apply)(reasonForUpdate, changes);
        if (result != zovizid_api_Success) break;
    }
    // Also after a failed step: what took effect before it is reported.
    publishChanges(changes);
    return result;
}

zovizid_api_ErrT RtlSdrDevice::updatePpm(uint32_t /*reasons*/, Changes& changes) {
    core_->setFreqCorrection(devParams_->ppm);
    changes.rf = true;
    return zovizid_api_Success;
}

zovizid_api_ErrT RtlSdrDevice::updateFs(uint32_t /*reasons*/, Changes& /*changes*/) {
    return applyFs(devParams_->fsFreq.fsHz);  // notes the change itself
}

zovizid_api_ErrT RtlSdrDevice::updateBandwidth(uint32_t /*reasons*/, Changes& /*changes*/) {
    applyBandwidth();
    return zovizid_api_Success;
}

zovizid_api_ErrT RtlSdrDevice::updateGain(uint32_t /*reasons*/, Changes& changes) {
    applyGain(true);
    changes.gr = true;
    return zovizid_api_Success;
}

// Also without the RF bit: a change of the direct-sampling option, or of
// the frequency against it, takes effect at any update.
zovizid_api_ErrT RtlSdrDevice::updateRf(uint32_t reasons, Changes& changes) {
    const double rf = tunerA_->tunerParams.rfFreq.rfHz;
    if ((reasons & zovizid_api_Update_Tuner_Frf) == 0 && directSamplingFor(rf) == core_->directSampling()) {
        return zovizid_api_Success;
    }
    const zovizid_api_ErrT r = applyRfChecked(rf);
    if (r == zovizid_api_Success) changes.rf = true;
    return r;
}

zovizid_api_ErrT RtlSdrDevice::updateBiasT(uint32_t /*reasons*/, Changes& /*changes*/) {
    applyBiasT();
    return zovizid_api_Success;
}

zovizid_api_ErrT RtlSdrDevice::updateDecimation(uint32_t /*reasons*/, Changes& /*changes*/) {
    applyDecimation();
    return zovizid_api_Success;
}

zovizid_api_ErrT RtlSdrDevice::applyFs(double fsHz) {
    if (!fsSupported(fsHz)) {
        logMessage(kLogError, "applyFs", "sample rate %.0f Hz not supported (225001 - 300000, 900001 - 3200000)",
                   fsHz);
        return zovizid_api_OutOfRange;
    }
    if (core_->setSampleRate(static_cast<uint32_t>(std::lround(fsHz))) != 0) return zovizid_api_FsUpdateError;
    wantedFsHz_ = fsHz;
    // The change is noted with the rate the stream thread reads, under one
    // lock: the stream goes on while the update's later steps wait for the
    // dongle, and its first block at the new rate may come before the update
    // returns (see deliver).
    std::lock_guard<std::mutex> lock(dspMutex_);
    streamFsHz_.store(fsHz);
    stamp_.addChangesLocked(Changes{.fs = true});
    return zovizid_api_Success;
}

void RtlSdrDevice::applyBandwidth() {
    double bw = tunerA_->tunerParams.bwType >= 1 ? tunerA_->tunerParams.bwType * 1000.0 : 0.0;
    if (bw > 0.0 && wantedFsHz_ > 0.0) bw = std::min(bw, wantedFsHz_);
    core_->setTunerBandwidth(static_cast<uint32_t>(std::lround(bw)));
}

void RtlSdrDevice::applyGain(bool notify) {
    const int count = gainCount_;
    const bool agc = loadShared(tunerA_->ctrlParams.agc.enable) != 0;
    double gain = 0.0;
    bool stepping = false;
    if (count <= 1) {
        core_->setTunerGainMode(0);  // the tuner's own automatic gain
    } else {
        const int step = std::min<int>(loadShared(tunerA_->tunerParams.gain.LNAstate), count - 1);
        int index = count - 1 - step;
        if (agc) {
            if (agcOn_) index = gainIndex_;
            index = std::clamp(index, 0, count - 1);
            gainIndex_ = index;
            stepping = true;
        }
        core_->setTunerGainMode(1);
        core_->setTunerGain(gains_[index]);
        gain = gains_[index] / 10.0;
    }
    gainStepping_.store(stepping);
    levelReset_.store(true);
    if (gain == gainDb_ && agc == agcOn_) notify = false;
    agcOn_ = agc;
    gainDb_ = gain;
    // The stream thread's gain steps write the same record: every side
    // shares the gain fields as single atomics.
    auto& values = tunerA_->tunerParams.gain.gainVals;
    storeShared(values.curr, static_cast<float>(gain));
    storeShared(values.max, count > 0 ? static_cast<float>(gains_[count - 1] / 10.0) : 0.0f);
    storeShared(values.min, count > 0 ? static_cast<float>(gains_[0] / 10.0) : 0.0f);
    if (notify) sendGainEvent(gain);
}

void RtlSdrDevice::sendGainEvent(double gainDb) {
    if (deps_.events == nullptr) return;
    zovizid_api_EventParamsT params{};
    params.gainParams.gRdB = static_cast<uint32_t>(loadShared(tunerA_->tunerParams.gain.gRdB));
    params.gainParams.lnaGRdB = 0;
    params.gainParams.currGain = gainDb;
    deps_.events->onEvent(zovizid_api_GainChange, zovizid_api_Tuner_A, &params);
}

int RtlSdrDevice::directSamplingFor(double rfHz) const {
    const int option = directSamplingOption_.load();
    if (core_->tunerType() == rtlsdr::TunerType::Unknown) return option == 2 ? 2 : 1;
    if (option >= 0 && option <= 2) return option;
    // The Blog V4 reaches HF through its own up-converter.
    if (core_->isBlogV4()) return 0;
    return rfHz < rtlsdr::tunerInfo(core_->tunerType()).directSamplingBelowHz ? 2 : 0;
}

zovizid_api_ErrT RtlSdrDevice::applyRf(double rfHz) {
    const int mode = directSamplingFor(rfHz);
    if (mode != core_->directSampling()) {
        core_->setDirectSampling(mode);
        if (mode == 0) {
            // The tuner was re-initialised.
            applyBandwidth();
            applyGain(false);
        }
        logMessage(kLogMessage, "applyRf", "direct sampling %s",
                   mode == 1 ? "on, I input" : mode == 2 ? "on, Q input" : "off");
    }
    if (core_->setCenterFreq(static_cast<uint32_t>(std::lround(rfHz))) != 0) {
        logMessage(kLogError, "applyRf", "%s cannot tune to %.0f Hz", rtlsdr::tunerInfo(core_->tunerType()).name,
                   rfHz);
        return zovizid_api_RfUpdateError;
    }
    rfHz_ = rfHz;
    return zovizid_api_Success;
}

zovizid_api_ErrT RtlSdrDevice::applyRfChecked(double rfHz) {
    if (!(rfHz >= 0.0 && rfHz < kMaxRfHz)) return zovizid_api_OutOfRange;
    return applyRf(rfHz);
}

void RtlSdrDevice::applyBiasT() {
    core_->setBiasTee(rtlsdr::kBiasTeeGpio, tunerA_->rsp1aTunerParams.biasTEnable == 1);
}

}  // namespace zovizid::device
