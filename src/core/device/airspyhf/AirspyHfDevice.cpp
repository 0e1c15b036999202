// The HF+ driver's life cycle: construction with the opening exchange, init,
// uninit, close, and its status record.
#include "core/device/airspyhf/AirspyHfDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/device/common/StreamSink.h"

namespace zovizid::device {

AirspyHfDevice::AirspyHfDevice(const DeviceDeps& deps)
    : BulkDevice(deps, ZOVIZID_API_AIRSPYHF_ID),
      ring_(kRingBytes),
      transfers_(deps.usb, &ring_, airspyhf::kStreamEndpoint) {
    // With no USB device context_ stays null and opened_ false. The methods here test opened_ or
    // initialised_ before they touch context_, so init() then answers HwError and the status is an
    // empty record.
    if (deps_.usb == nullptr) return;
    context_ = std::make_unique<airspyhf::Context>(*deps_.usb);
    {
        std::lock_guard<std::mutex> lock(deviceMutex_);
        openReceiver();
        // The cache a reader gets while a control operation runs describes
        // the opened device from the start.
        status_.store(describe());
    }
}

AirspyHfDevice::~AirspyHfDevice() { close(); }

void AirspyHfDevice::openReceiver() {
    if (context_->open() != 0) {
        logMessage(kLogError, "AirspyHfDevice", "Airspy HF+ not answering (alternate setting 1)");
        return;
    }
    opened_ = true;
    logMessage(kLogMessage, "AirspyHfDevice",
               "Airspy HF+ %08X%08X, %s, %zu rates, %zu attenuator steps, %d bias-T, calibration %d ppb",
               context_->serialHigh(), context_->serialLow(), context_->version(), context_->rates().size(),
               context_->attenuatorStepsDb().size(), context_->biasTeeCount(), context_->calibrationPpb());
}

void AirspyHfDevice::fillDefaultParams(const ParamBlocks& blocks) {
    BulkDevice::fillDefaultParams(blocks);
    if (blocks.dev == nullptr) return;
    std::lock_guard<std::mutex> lock(deviceMutex_);
    // The front entry exists whenever opened_ is true, because reading the rate list puts in a
    // fallback rate when the device gives none.
    blocks.dev->fsFreq.fsHz = opened_ ? context_->rates().front() : airspyhf::kFallbackRateHz;
}

zovizid_api_ErrT AirspyHfDevice::init() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!opened_ || devParams_ == nullptr) return zovizid_api_HwError;
    if (initialised_) return zovizid_api_AlreadyInitialised;

    // Only stored, with no retune, so it must come before the rate and RF steps: tuning done after
    // this line already includes the ppm.
    context_->setPpm(devParams_->ppm, false);
    if (const zovizid_api_ErrT r = applyFs(devParams_->fsFreq.fsHz); r != zovizid_api_Success) return r;
    if (const zovizid_api_ErrT r = applyRf(tunerA_->tunerParams.rfFreq.rfHz); r != zovizid_api_Success) return r;
    gainReported_ = false;
    applyGain(false);
    if (context_->biasTeeCount() > 0) applyBiasTee();
    applyDecimation();
    {
        // The run boundary: dropping pending changes, restarting the sample counter, advancing
        // run_ and emptying the ring happen under one lock, so the stream thread can't pair the
        // new counter with the old run's number.
        const std::unique_lock<std::mutex> runEnd = lockForRunEnd("init");
        stamp_.pendingChanges = Changes{};
        resetPending_ = true;
        resetDone_ = false;
        stamp_.sampleCounter = 0;
        ++run_;
        ring_.restart();
    }
    // The sink hears of the new stream before the receiver is switched on, and so before samples
    // of this run exist.
    if (deps_.sink != nullptr) deps_.sink->onStreamStart();

    if (context_->startReceiver() != 0) {
        logMessage(kLogError, "init", "receiver mode not accepted");
        return zovizid_api_HwError;
    }
    if (const zovizid_api_ErrT r = startTransfers(); r != zovizid_api_Success) {
        // initialised_ is still false here, so a later uninit() or close() would not stop the
        // receiver; it has to be done on this path.
        context_->stopReceiver();
        return r;
    }
    // Set only once both receiver and transfers run. The ring's waiters are woken after running_
    // is raised, so they find the new state when they look.
    initialised_ = true;
    running_.store(true);
    ring_.notifyAll();
    logMessage(kLogMessage, "init", "fs %.0f Hz (device %.0f Hz%s), rf %.0f Hz (LO %u kHz), %s", wantedFsHz_,
               deviceFsHz_, context_->lowIf() ? ", low IF" : "", rfHz_, context_->loKhz(),
               agcOn_ ? "AGC" : "manual attenuation");
    return zovizid_api_Success;
}

// Ends streaming but leaves opened_ set, so init() can start another run on the same context.
zovizid_api_ErrT AirspyHfDevice::uninit() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!initialised_) return zovizid_api_NotInitialised;
    stopStreamingLocked();
    return zovizid_api_Success;
}

// Can be called again without harm, as the destructor does after an explicit close: the two flags
// skip the device requests, and only the ring's waiters are woken. The bias-T is switched off
// while opened_ still holds, after streaming has ended.
void AirspyHfDevice::close() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    stopStreamingLocked();
    if (opened_) {
        if (context_->biasTeeCount() > 0) {
            context_->setBiasTee(0);
            biasTeeOn_ = false;
        }
        opened_ = false;
    }
}

// Receiver off and transfers stopped; the ring emptied under a new
// generation, so the stream thread drops what it was making, and woken.
void AirspyHfDevice::stopStreamingLocked() {
    if (initialised_) {
        initialised_ = false;
        running_.store(false);
        context_->stopReceiver();
        stopTransfers(transfers_);
        // The ring is emptied only after the transfers were stopped; in the other order a late
        // completion could put old data into the new generation.
        const std::unique_lock<std::mutex> runEnd = lockForRunEnd("stopStreaming");
        ring_.restart();
    }
    // Outside the condition, so a waiting stream thread wakes even if no run was active.
    ring_.notifyAll();
}

// Needs deviceMutex_ held, since it reads control-side fields. A device that isn't open gives the
// default record.
AirspyHfStatus AirspyHfDevice::describe() const {
    AirspyHfStatus s;
    if (!opened_) return s;
    s.open = true;
    s.listedSerial = deps_.serial;
    std::snprintf(s.version, sizeof s.version, "%.63s", context_->version());
    std::snprintf(s.serial, sizeof s.serial, "%08X%08X", context_->serialHigh(), context_->serialLow());
    // Sorted in a copy, because a rate's position in the context's own list is the index sent to
    // the device. Highest first means that a list longer than kMaxRates loses its lowest rates,
    // and that the front is the maximum.
    std::vector<uint32_t> rates = context_->rates();
    std::sort(rates.begin(), rates.end(), std::greater<uint32_t>());
    s.numRates = static_cast<int>(std::min<size_t>(rates.size(), AirspyHfStatus::kMaxRates));
    std::copy_n(rates.begin(), s.numRates, s.rates);
    s.maxFsHz = rates.empty() ? 0.0 : rates.front();
    const std::vector<float>& steps = context_->attenuatorStepsDb();
    s.numGains = static_cast<int>(std::min<size_t>(steps.size(), AirspyHfStatus::kMaxGains));
    std::copy_n(steps.begin(), s.numGains, s.attDb);
    s.biasTees = context_->biasTeeCount();
    // Until the preamplifier has been applied (-1), the requested option is shown; after that the
    // applied state counts, so an option changed during a run shows only once it is applied.
    s.preamp = preampState_ != -1 ? preampState_ != 0 : preampOption_.load();
    s.agc = agcOn_;
    s.agcHighThreshold = agcHighThresholdOption_.load();
    s.lowIf = context_->lowIf();
    s.fsHz = wantedFsHz_;
    // Before a device rate has been set, the context's current rate stands in.
    s.deviceFsHz = deviceFsHz_ > 0.0 ? deviceFsHz_ : context_->currentRate();
    return s;
}

AirspyHfStatus AirspyHfDevice::statusSnapshot() {
    return status_.snapshot(deviceMutex_, [this] { return describe(); });
}

}  // namespace zovizid::device
