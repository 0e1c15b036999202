// The RTL-SDR driver's life cycle: construction, bring-up, init, uninit,
// close, and its status record.
#include "core/device/rtlsdr/RtlSdrDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/device/common/ModelCatalogue.h"
#include "core/device/common/StreamSink.h"
#include "core/device/rtlsdr/TunerInfo.h"
#include "core/platform/usb/UsbDevice.h"

namespace zovizid::device {
namespace {

// The USB device descriptor, read to learn the ids and string indices.
constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint16_t kDeviceDescriptor = 0x0100;
constexpr uint16_t kDeviceDescriptorBytes = 18;
constexpr unsigned kDescriptorTimeoutMs = 1000;

}  // namespace

// Without a USB device core_ stays null. openLocked then refuses, so opened_ stays false and init
// goes no further.
RtlSdrDevice::RtlSdrDevice(const DeviceDeps& deps)
    : BulkDevice(deps, ZOVIZID_API_RTLSDR_ID), ring_(kRingBytes, 2), transfers_(deps.usb, &ring_) {
    if (deps_.usb != nullptr) core_ = std::make_unique<rtlsdr::Rtl2832>(deps_.usb);
}

RtlSdrDevice::~RtlSdrDevice() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    closeLocked();
}

// Caller holds deviceMutex_. A success lasts until closeLocked, so a repeated call costs no USB
// traffic. openFailed_ is set only when the core itself fails to open.
bool RtlSdrDevice::openLocked() {
    if (opened_) return true;
    if (openFailed_ || core_ == nullptr) return false;
    uint8_t descriptor[kDeviceDescriptorBytes] = {};
    const int got = deps_.usb->controlTransfer(kStandardIn, kGetDescriptor, kDeviceDescriptor, 0, descriptor,
                                               kDeviceDescriptorBytes, kDescriptorTimeoutMs);
    // These string indices serve when the descriptor read comes back short; the ids then stay as
    // they were, 0 on a first open.
    uint8_t manufacturerIndex = 1;
    uint8_t productIndex = 2;
    if (got >= 16) {
        // The ids are little-endian: bytes 0x34 0x12 give 0x1234. Byte 15 is the last one needed,
        // hence 16 rather than all 18 above.
        vendorId_ = static_cast<uint16_t>(descriptor[8] | (descriptor[9] << 8));
        productId_ = static_cast<uint16_t>(descriptor[10] | (descriptor[11] << 8));
        manufacturerIndex = descriptor[14];
        productIndex = descriptor[15];
    }
    char manufacturer[256] = {};
    char product[256] = {};
    auto readString = [this](uint8_t index, char* out) {
        // Index 0 means the device has no such string; the zeroed buffer stays empty.
        if (index == 0) return;
        const int n = deps_.usb->getStringDescriptorAscii(index, reinterpret_cast<uint8_t*>(out), 256);
        // An error clears anything half written. Otherwise the terminator goes after the text but
        // inside the 256 bytes: n = 256 puts it at 255.
        if (n < 0) out[0] = 0;
        else out[std::min(n, 255)] = 0;
    };
    readString(manufacturerIndex, manufacturer);
    readString(productIndex, product);
    if (core_->open(manufacturer, product) != 0) {
        openFailed_ = true;
        logMessage(kLogError, "openLocked", "RTL2832U not answering");
        return false;
    }
    opened_ = true;
    gainCount_ = core_->getTunerGains(gains_);
    logMessage(kLogMessage, "openLocked", "%s%s%s, %s, %d gain steps", core_->manufacturer(),
               core_->manufacturer()[0] != 0 ? " " : "", core_->product(), rtlsdr::tunerInfo(core_->tunerType()).name,
               gainCount_);
    return true;
}

bool RtlSdrDevice::openUnlocked() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    return openLocked();
}

zovizid_api_ErrT RtlSdrDevice::init() {
    // openUnlocked takes and releases deviceMutex_, which is not recursive. A close may slip in
    // before the lock below, so opened_ is tested again.
    if (!openUnlocked()) return zovizid_api_HwError;
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!opened_ || devParams_ == nullptr) return zovizid_api_HwError;
    if (initialised_) return zovizid_api_AlreadyInitialised;

    core_->setFreqCorrection(devParams_->ppm);
    // The rate precedes the bandwidth because applyBandwidth caps the filter at wantedFsHz_: a
    // bwType of 5000 at 2,400,000 Hz gives 2,400,000.
    if (const zovizid_api_ErrT r = applyFs(devParams_->fsFreq.fsHz); r != zovizid_api_Success) return r;
    applyBandwidth();
    // No gain event is sent here; update is what notifies.
    applyGain(false);
    if (const zovizid_api_ErrT r = applyRfChecked(tunerA_->tunerParams.rfFreq.rfHz); r != zovizid_api_Success) {
        return r;
    }
    applyBiasT();
    core_->setAgcMode(false);
    applyDecimation();

    // Before the transfers, so the new run's bytes enter an empty ring under a new generation. It
    // also drops the rate change applyFs noted: the first block announces a reset instead.
    restartStream();
    if (deps_.sink != nullptr) deps_.sink->onStreamStart();
    core_->resetBuffer();
    if (const zovizid_api_ErrT r = startTransfers(); r != zovizid_api_Success) return r;

    initialised_ = true;
    // Set last, since processOnce takes no block until it is true. The wake-up spares the stream
    // thread the rest of its idle wait.
    running_.store(true);
    ring_.notifyAll();
    logMessage(kLogMessage, "init", "fs %.0f Hz (exact %.3f), rf %.0f Hz, gain %s", wantedFsHz_, core_->realRate(),
               rfHz_, agcOn_ ? "auto" : "manual");
    return zovizid_api_Success;
}

// Ends the run but leaves the dongle open, so a later init skips the bring-up. Clearing running_
// and waking the ring makes a waiting take give up before the transfers stop.
zovizid_api_ErrT RtlSdrDevice::uninit() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    if (!initialised_) return zovizid_api_NotInitialised;
    initialised_ = false;
    running_.store(false);
    ring_.notifyAll();
    stopTransfers(transfers_);
    // The named lock lives until the return, so the generation advances under it and deliver gives
    // back a block still in hand.
    const std::unique_lock<std::mutex> runEnd = lockForRunEnd("uninit");
    ring_.restart();
    return zovizid_api_Success;
}

void RtlSdrDevice::close() {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    closeLocked();
}

// Shared by close and the destructor, under deviceMutex_. Both halves are conditional, so a second
// call only wakes waiters. An active run ends first, in uninit's order, while the core is still
// up.
void RtlSdrDevice::closeLocked() {
    if (initialised_) {
        initialised_ = false;
        running_.store(false);
        ring_.notifyAll();
        stopTransfers(transfers_);
        const std::unique_lock<std::mutex> runEnd = lockForRunEnd("close");
        ring_.restart();
    }
    ring_.notifyAll();
    if (opened_) {
        // Switched off explicitly, so that the antenna feed is not left powered after closing.
        core_->setBiasTee(rtlsdr::kBiasTeeGpio, false);
        core_->deinitBaseband();
        opened_ = false;
    }
}

// Under dspMutex_ the ring empties and its generation advances, and the next
// block starts over (decimator reset, reset flag, numbering from 0, no
// changes pending): a block of the old generation cannot take the new run's
// state, nor reach the sink after this returns (see deliver).
void RtlSdrDevice::restartStream() {
    const std::unique_lock<std::mutex> lock = lockForRunEnd("restartStream");
    ring_.restart();
    // deliver clears this only with a block the sink has buffers for, so a dropped first block
    // does not lose the reset.
    resetPending_ = true;
    stamp_.pendingChanges = Changes{};
    stamp_.sampleCounter = 0;
}

// Needs deviceMutex_, which statusSnapshot hands to the cache for this. A closed device yields the
// default record.
RtlSdrStatus RtlSdrDevice::describe() const {
    RtlSdrStatus s;
    if (!opened_) return s;
    const rtlsdr::TunerInfo& tuner = rtlsdr::tunerInfo(core_->tunerType());
    s.open = true;
    s.serial = deps_.serial;
    s.tuner = static_cast<int>(core_->tunerType());
    s.tunerName = tuner.name;
    const char* name = usbDeviceName(vendorId_, productId_);
    s.deviceName = name != nullptr ? name : "";
    // Longer strings are cut to 63 characters and still terminated.
    std::snprintf(s.manufacturer, sizeof s.manufacturer, "%s", core_->manufacturer());
    std::snprintf(s.product, sizeof s.product, "%s", core_->product());
    s.blogV4 = core_->isBlogV4();
    s.blogV4L = core_->isBlogV4Lite();
    s.numGains = gainCount_;
    // Copies all 32 entries whatever gainCount_ is, so gains_ must not be shorter than the
    // record's array.
    std::memcpy(s.gainsTenthDb, gains_, sizeof s.gainsTenthDb);
    s.tunerMinHz = tuner.minHz;
    s.tunerMaxHz = tuner.maxHz;
    // The same for each tuner and below their own ranges, such as 24 MHz for the R820T, because
    // direct sampling or the V4's up-converter covers the lower frequencies.
    s.minHz = 500'000.0;
    s.upconverter = s.blogV4;
    s.directSamplingActive = core_->directSampling();
    s.tunerAgc = agcOn_;
    s.gainDb = gainDb_;
    s.fsHz = core_->realRate();
    return s;
}

RtlSdrStatus RtlSdrDevice::statusSnapshot() {
    return status_.snapshot(deviceMutex_, [this] { return describe(); });
}

}  // namespace zovizid::device
