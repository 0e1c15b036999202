// The Airspy driver's life cycle: construction with the opening exchange,
// init, uninit, close, and its status record.
#include "core/device/airspy/AirspyDevice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "core/device/common/StreamSink.h"

namespace zovizid::device {
namespace {

const char* boardName(int kind) {
    switch (kind) {
        case 1: return "Airspy R2";
        case 2: return "Airspy Mini";
        default: return "Airspy";
    }
}

// The Mini's firmware names itself in its version text; an R2's carries "NOS".
int boardKindOf(const char* version) {
    std::string upper(version);
    // The cast to unsigned char matters: toupper is undefined for negative char values.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // MINI is looked for first, so a text holding both marks counts as a Mini.
    if (upper.find("MINI") != std::string::npos) return 2;
    if (upper.find("NOS") != std::string::npos) return 1;
    return 0;
}

// Built from single bytes, so neither host byte order nor alignment matters: 78 56 34 12 gives
// 0x12345678.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

AirspyDevice::AirspyDevice(const DeviceDeps& deps)
    : BulkDevice(deps, ZOVIZID_API_AIRSPY_ID),
      ring_(kRingBytes),
      transfers_(deps.usb, &ring_, airspy::kStreamEndpoint) {
    // Without a USB device opened_ stays false and init answers zovizid_api_HwError.
    if (deps_.usb == nullptr) return;
    openBoard();
}

AirspyDevice::~AirspyDevice() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    closeLocked();
}

void AirspyDevice::openBoard() {
    context_ = std::make_unique<airspy::Context>();
    context_->usb = deps_.usb;
    if (airspy::open(*context_) != 0) {
        logMessage(kLogError, "AirspyDevice", "Airspy not answering");
        return;
    }
    opened_ = true;
    boardKind_ = boardKindOf(context_->version);
    // Two 32-bit words of eight hex digits each make a 16-digit serial.
    std::snprintf(serial_, sizeof serial_, "%08X%08X", le32(context_->partIdSerial + 16),
                  le32(context_->partIdSerial + 20));
    // The count is cut to the size of rates_ before the copy.
    rateCount_ = std::min(context_->rateCount, kMaxRates);
    std::copy_n(context_->rates, rateCount_, rates_);
    // Highest first, because init and describe take rates_[0] as the device's maximum.
    std::sort(rates_, rates_ + rateCount_, std::greater<uint32_t>());
    logMessage(kLogMessage, "AirspyDevice", "%s \"%s\", serial %s, %d rates (highest %u), packing %s",
               boardName(boardKind_), context_->version, serial_, rateCount_, rateCount_ > 0 ? rates_[0] : 0u,
               context_->packingSupported ? "supported" : "not supported");
}

zovizid_api_ErrT AirspyDevice::init() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!opened_ || devParams_ == nullptr) return zovizid_api_HwError;
    if (initialised_) return zovizid_api_AlreadyInitialised;

    const double wanted = devParams_->fsFreq.fsHz;
    // The asked rate and the device rate may differ; the sample path resamples from one to the
    // other. 0 means that no device rate serves the request.
    const uint32_t chosen = chooseDeviceRate(wanted);
    if (chosen == 0) {
        logMessage(kLogError, "init", "sample rate %.0f Hz not supported (%.0f - %u)", wanted, kMinFsHz,
                   rateCount_ > 0 ? rates_[0] : 0u);
        return zovizid_api_OutOfRange;
    }
    if (checkRf(tunerA_->tunerParams.rfFreq.rfHz) != zovizid_api_Success) return zovizid_api_OutOfRange;
    if (airspy::setSampleRate(*context_, chosen) != 0) return zovizid_api_FsUpdateError;
    // Recorded once the board has accepted the rate, so a refused request leaves the old values in
    // place.
    deviceFsHz_ = chosen;
    wantedFsHz_ = wanted;
    // The comparison is strict: a device rate of exactly 6,000,000 Hz runs unpacked.
    if (context_->packingSupported) airspy::setPacking(*context_, chosen > kPackingAboveHz);

    applyBiasTee();
    applyGain(false);
    applyDecimation();
    {
        // The scope releases dspMutex_ before the stream reset, as it must not be held together
        // with the ring's mutex.
        std::lock_guard<std::mutex> dsp(dspMutex_);
        stamp_.pendingChanges = Changes{};
    }
    resetStreamState(true);
    // The sink hears of the start before the receiver runs, so no block can come ahead of it.
    if (deps_.sink != nullptr) deps_.sink->onStreamStart();

    if (airspy::startReceiver(*context_) != 0) {
        logMessage(kLogError, "init", "receiver mode not accepted");
        return zovizid_api_HwError;
    }
    if (const zovizid_api_ErrT r = startTransfers(); r != zovizid_api_Success) {
        // Undone by hand, since stopStreamingLocked does not stop the receiver while initialised_
        // is false.
        airspy::stopReceiver(*context_);
        return r;
    }
    // Set before the tuning step so that a failure there can be undone by stopStreamingLocked.
    initialised_ = true;
    running_.store(true);
    ring_.notifyAll();
    if (const zovizid_api_ErrT r = applyRf(); r != zovizid_api_Success) {
        stopStreamingLocked();
        return r;
    }
    logMessage(kLogMessage, "init", "fs %.0f Hz (device %u Hz%s), rf %.0f Hz, gain %s %d", wantedFsHz_, deviceFsHz_,
               context_->packingOn ? ", packed" : "", rfHz_, agcOn_ ? "AGC, step" : "step", gainStep_);
    return zovizid_api_Success;
}

zovizid_api_ErrT AirspyDevice::uninit() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!initialised_) return zovizid_api_NotInitialised;
    stopStreamingLocked();
    return zovizid_api_Success;
}

void AirspyDevice::close() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    closeLocked();
}

// Needs deviceMutex_ held. Both close and the destructor come here; the second call finds
// initialised_ and opened_ false and sends nothing to the board.
void AirspyDevice::closeLocked() {
    stopStreamingLocked();
    if (opened_) {
        // The bias-T is switched off while the board still counts as open, so that antenna power
        // does not outlast the driver's use of it.
        airspy::setBiasTee(*context_, false);
        opened_ = false;
    }
}

// Receiver off and transfers stopped; the ring emptied under a new
// generation, so the stream thread drops what it was making, and woken.
void AirspyDevice::stopStreamingLocked() {
    if (initialised_) {
        initialised_ = false;
        running_.store(false);
        airspy::stopReceiver(*context_);
        stopTransfers(transfers_);
        // Taken after the transfers have stopped and held until the ring has restarted; the
        // scope's end releases it before the waiters are woken.
        const std::unique_lock<std::mutex> runEnd = lockForRunEnd("stopStreaming");
        ring_.restart(airspy::RateRecord{deviceFsHz_, wantedFsHz_, context_->packingOn, false});
    }
    ring_.notifyAll();
}

// Reads fields guarded by deviceMutex_, so it is called through statusSnapshot. A board that never
// opened, or was closed, reports its listed serial and defaults for the rest.
AirspyStatus AirspyDevice::describe() const {
    AirspyStatus s;
    s.listedSerial = deps_.serial;
    if (!opened_) return s;
    s.open = true;
    s.board = boardKind_;
    s.boardName = boardName(boardKind_);
    // The precision limits the copied version text to 63 characters.
    std::snprintf(s.version, sizeof s.version, "%.63s", context_->version);
    std::memcpy(s.serial, serial_, sizeof s.serial);
    s.numRates = rateCount_;
    std::copy_n(rates_, rateCount_, s.rates);
    s.maxFsHz = rateCount_ > 0 ? rates_[0] : 0.0;
    // A running device reports the table set it uses, an idle one the option as last chosen.
    s.gainMode = initialised_ ? gainTable_ : sensitivityGains_.load();
    s.agc = agcOn_;
    s.gainStep = gainStep_;
    // Both rates read 0 while nothing streams, although the members keep their last values.
    s.fsHz = initialised_ ? wantedFsHz_ : 0.0;
    s.deviceFsHz = initialised_ ? deviceFsHz_ : 0.0;
    s.packing = context_->packingOn;
    return s;
}

AirspyStatus AirspyDevice::statusSnapshot() {
    // The cache runs describe under deviceMutex_ if it is free and otherwise returns the last
    // record, so a status reader does not wait for a slow init.
    return status_.snapshot(deviceMutex_, [this] { return describe(); });
}

}  // namespace zovizid::device
