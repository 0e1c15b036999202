// Start and stop of a shared receiver, its tuned frequencies and rates, and
// the tuning text of the logs and the status.
#include <cstdio>
#include <cstring>

#include "core/device/common/rsp/IfPlan.h"
#include "server/hub/Hub.h"
#include "server/session/Session.h"
#include "server/session/SharedRx.h"
#include "server/text/LogLine.h"

namespace sarv {

// Gives the rate in Hz that reaches the pages after the low-IF stage and decimation, or 0.0 when
// there is no block or no usable sample rate. It reads nothing but its arguments, so capAllows can
// try a page's blocks before they are stored.
double tunerOutputRate(const zovizid_api_DevParamsT* dev, const zovizid_api_RxChannelParamsT* block,
                       double fallbackFs) {
    if (block == nullptr) return 0.0;
    const double fs = dev != nullptr ? dev->fsFreq.fsHz : fallbackFs;
    // Written as a negation so that NaN is turned away along with zero and negative rates.
    if (!(fs > 0)) return 0.0;
    const auto plan = zovizid::device::common::rsp::lowIfRateFactors(block->tunerParams.bwType,
                                                                     block->tunerParams.ifType, fs);
    double rate = fs;
    // With fs 8 MHz, shift 2 and divisor 1 the rate is 8 / 4 / 1 = 2 MHz; a decimation factor of 4
    // below then leaves 500 kHz.
    if (plan.active && (plan.shift > 0 || plan.divisor > 1))
        rate = fs / static_cast<double>(1u << plan.shift) / plan.divisor;
    const zovizid_api_DecimationT& decimation = block->ctrlParams.decimation;
    // A factor of 0 or 1 leaves the rate alone, which also rules out a division by zero.
    if (decimation.enable != 0 && decimation.decimationFactor > 1) rate /= decimation.decimationFactor;
    return rate;
}

// On a device set to tuner B, index 0 yields the B block too. Without a B block either index falls
// back to A, and the result can be null.
zovizid_api_RxChannelParamsT* SharedRx::tunerParams(int tuner) {
    if (params_ == nullptr) return nullptr;
    if ((tuner == 1 || device_.tuner == zovizid_api_Tuner_B) && params_->rxChannelB != nullptr)
        return params_->rxChannelB;
    return params_->rxChannelA;
}

double SharedRx::outputRate(int tuner) {
    if (params_ == nullptr) return 0.0;
    return tunerOutputRate(params_->devParams, tunerParams(tuner), device_.rspDuoSampleFreq);
}

// Expects opLock_. Every change of the blocks ends here before the receiver
// is told, so a block that reports the change finds the new values.
void SharedRx::publishTunerViews() {
    for (int tuner = 0; tuner < 2; ++tuner) {
        // Without a block the view is zeroed and marked absent, so no figures of earlier
        // parameters linger for readers such as handToSpectra, which runs on the stream thread.
        const zovizid_api_RxChannelParamsT* block = params_ != nullptr ? tunerParams(tuner) : nullptr;
        TunerViewAtomics& view = views_[tuner];
        view.rateHz.store(block != nullptr ? outputRate(tuner) : 0.0);
        view.rfHz.store(block != nullptr ? block->tunerParams.rfFreq.rfHz : 0.0);
        view.bwKHz.store(block != nullptr ? static_cast<int>(block->tunerParams.bwType) : 0);
        view.present.store(block != nullptr);
    }
}

TunerView SharedRx::tunerView(int tuner) const {
    TunerView v;
    if (tuner < 0 || tuner > 1) return v;
    const TunerViewAtomics& view = views_[tuner];
    v.rateHz = view.rateHz.load();
    v.rfHz = view.rfHz.load();
    v.bwKHz = view.bwKHz.load();
    v.present = view.present.load();
    return v;
}

// Expects opLock_.
void SharedRx::storeTunedFrequencies() {
    // Comes before the null check so that the views are cleared even without parameters; the tuned
    // figures below then keep their last values.
    publishTunerViews();
    if (params_ == nullptr) return;
    const zovizid_api_RxChannelParamsT* a = params_->rxChannelA;
    const zovizid_api_RxChannelParamsT* b = params_->rxChannelB;
    const zovizid_api_RxChannelParamsT* inUse = device_.tuner == zovizid_api_Tuner_B && b != nullptr ? b : a;
    (void)tunedHz_.exchange(inUse != nullptr ? inUse->tunerParams.rfFreq.rfHz : 0.0);
    // The second frequency of the two-tuner text in describeTuning; it repeats A's when there is
    // no B block.
    const zovizid_api_RxChannelParamsT* second = b != nullptr ? b : a;
    (void)tunedHzB_.exchange(second != nullptr ? second->tunerParams.rfFreq.rfHz : 0.0);
    (void)tunedRate_.exchange(tunerOutputRate(params_->devParams, inUse, device_.rspDuoSampleFreq));
}

// Works from atomics alone and never from the blocks. With both tuners active it can read "tuners
// 1 and 2, 100.000 / 101.500 MHz, 2 MS/s each".
std::string SharedRx::describeTuning() const {
    char text[160];
    const int active = activeTuner_.load();
    if (active == 3) {
        std::snprintf(text, sizeof text, "tuners 1 and 2, %.3f / %.3f MHz", tunedHz_.load() / 1e6,
                      tunedHzB_.load() / 1e6);
    } else if (active != 0) {
        std::snprintf(text, sizeof text, "tuner %d, %.3f MHz", active, tunedHz_.load() / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.3f MHz", tunedHz_.load() / 1e6);
    }
    const double rate = tunedRate_.load();
    const size_t length = std::strlen(text);
    // The rate is added only while the receiver runs, so the "last" text in stopStreaming goes
    // without it. The upper bound keeps room for at least the terminator in the 160 bytes.
    if (running_.load() && rate > 0 && length >= 1 && length <= 159) {
        std::snprintf(text + length, sizeof text - length, ", %.6g MS/s%s", rate / 1e6,
                      active == 3 ? " each" : "");
    }
    return text;
}

// Expects opLock_.
zovizid_api_ErrT SharedRx::startStreaming(Session* session) {
    (void)applyStoredHardware();  // Init programs every field
    zovizid_api_CallbackFnsT callbacks{&SharedRx::streamCallbackA, &SharedRx::streamCallbackB,
                                       &SharedRx::eventCallback};
    // Set ahead of init, so it already holds while that call is under way, and taken back if init
    // fails.
    streamingHandle_.store(device_.dev);
    const zovizid_api_ErrT r = api_.init(device_.dev, &callbacks, this);
    running_.store(r == zovizid_api_Success);
    // A failed start tells no page: initStopped takes the session out of the streaming set again,
    // and initRunning calls failRestart.
    if (r != zovizid_api_Success) {
        streamingHandle_.store(nullptr);
        logLine("session %u: start of %s failed: %s", session->id(), name().c_str(), zovizid_api_GetErrorString(r));
        return r;
    }
    if (api_.probe(device_)) setDisplayName();
    // Has to follow the store to running_ and precede the log line, which prints these frequencies
    // and the rate.
    storeTunedFrequencies();
    retunes_ = 0;
    logLine("session %u: started %s, %s", session->id(), name().c_str(), describeTuning().c_str());
    broadcastControl();
    hub_.broadcastDevices();
    return r;
}

// Expects opLock_; stateLock_ free, for Uninit waits for the stream thread.
void SharedRx::stopStreaming(const char* reason) {
    if (!running_.load()) return;
    streamingHandle_.store(nullptr);
    const zovizid_api_ErrT r = api_.uninit(device_.dev);
    // Counts as stopped whatever uninit returned; an error only goes into the log line.
    running_.store(false);
    {
        std::lock_guard<std::mutex> state(stateLock_);
        // The members stay in streaming_, since a retune in initRunning starts again for the same
        // set.
        for (Session* member : streaming_) member->endStreams(reason);
        // No block comes now: the stores go with the streams that read them.
        for (SampleHistory& history : histories_) history.release();
    }
    char retunes[48] = "";
    if (retunes_ > 0) std::snprintf(retunes, sizeof retunes, ", %u %s", retunes_, retunes_ == 1 ? "retune" : "retunes");
    logLine("stopped %s (last %s%s)%s%s", name().c_str(), describeTuning().c_str(), retunes,
            r != zovizid_api_Success ? ": " : "", r != zovizid_api_Success ? zovizid_api_GetErrorString(r) : "");
    // The reason decides here as well as being passed on: after "retuned" a restart follows, and
    // startStreaming or failRestart sends these broadcasts, so pages are not told of a stop in
    // between.
    if (std::strcmp(reason, "retuned") != 0) {
        broadcastControl();
        hub_.broadcastDevices();
    }
}

}  // namespace sarv
