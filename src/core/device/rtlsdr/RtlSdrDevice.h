// The driver of an RTL2832U dongle (hardware version 0x80): the API's tuner A
// parameters turned into calls on the RTL2832U core, the direct-sampling
// choice per frequency, gains mapped onto the tuner's gain list, and the
// sample path: bulk transfers into a 4 MiB ring, blocks of int16 I/Q with
// the software AGC's gain steps and optional decimation, delivered to the
// stream sink.
//
// Threads: the command thread calls init, update, uninit and close; the
// "stream" thread runs runStream; completions run on the USB event thread;
// the server's threads read the status.
// Lock order: deviceMutex_, then one of status_'s, dspMutex_ or the ring's
// mutex (never two of these).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/device/common/BulkDevice.h"
#include "core/device/common/BulkTransfers.h"
#include "core/device/common/ByteRing.h"
#include "core/device/common/StatusCache.h"
#include "core/device/rtlsdr/LevelMeter.h"
#include "core/device/rtlsdr/Rtl2832.h"
#include "core/device/rtlsdr/RtlSdrStatus.h"

namespace zovizid::device {

class RtlSdrDevice final : public common::BulkDevice {
public:
    static constexpr size_t kRingBytes = 4 * 1024 * 1024;
    static constexpr uint32_t kWideBlockSamples = 8064;    // at 900 kHz and above
    static constexpr uint32_t kNarrowBlockSamples = 2016;  // below

    // Makes the RTL2832U core when deps carries a USB device; no USB traffic.
    explicit RtlSdrDevice(const DeviceDeps& deps);
    ~RtlSdrDevice() override;

    zovizid_api_ErrT init() override;
    zovizid_api_ErrT uninit() override;
    zovizid_api_ErrT update(int tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1) override;
    void close() override;
    void runStream(const std::atomic<uint8_t>* stop) override;
    void wakeStream() override;

    // One step of the stream thread: true when it took a block out of the ring.
    bool processOnce(unsigned timeoutMs);
    // The status of this device: rebuilt when the device is free, else the cache.
    RtlSdrStatus statusSnapshot();
    // The direct-sampling option: 0 off, 1 I input, 2 Q input, anything else
    // automatic (-1 at start). Any thread; a running device takes a change
    // at its next update.
    void setDirectSamplingOption(int mode) { directSamplingOption_.store(mode); }

private:
    struct Step;
    static const Step kUpdateSteps[];

    bool openLocked();
    // openLocked under deviceMutex_.
    bool openUnlocked();
    zovizid_api_ErrT applyFs(double fsHz);
    void applyBandwidth();
    void applyGain(bool notify);
    int directSamplingFor(double rfHz) const;
    zovizid_api_ErrT applyRf(double rfHz);
    zovizid_api_ErrT applyRfChecked(double rfHz);
    void applyBiasT();
    void sendGainEvent(double gainDb);
    RtlSdrStatus describe() const;
    void closeLocked();

    // Update steps: each applies one group of settings when its reason bits
    // ask for it; a non-zero result ends the update.
    zovizid_api_ErrT updatePpm(uint32_t reasons, Changes& changes);
    zovizid_api_ErrT updateFs(uint32_t reasons, Changes& changes);
    zovizid_api_ErrT updateBandwidth(uint32_t reasons, Changes& changes);
    zovizid_api_ErrT updateGain(uint32_t reasons, Changes& changes);
    zovizid_api_ErrT updateRf(uint32_t reasons, Changes& changes);
    zovizid_api_ErrT updateBiasT(uint32_t reasons, Changes& changes);
    zovizid_api_ErrT updateDecimation(uint32_t reasons, Changes& changes);

    // The sample path.
    zovizid_api_ErrT startTransfers();
    void restartStream();
    void deliver(uint32_t samples, double fsHz, uint32_t generation);
    void measureLevel(uint32_t samples, double fsHz);
    void applyGainStep(double db);

    // Control side; guarded by deviceMutex_ unless said otherwise.
    std::unique_ptr<rtlsdr::Rtl2832> core_;
    bool openFailed_ = false;  // a failed bring-up is not tried again
    double wantedFsHz_ = 0.0;
    double rfHz_ = 0.0;
    double gainDb_ = 0.0;
    bool agcOn_ = false;
    int gainIndex_ = 0;
    int32_t gains_[rtlsdr::Rtl2832::kMaxGains] = {};
    int gainCount_ = 0;
    uint16_t vendorId_ = 0;
    uint16_t productId_ = 0;

    common::StatusCache<RtlSdrStatus> status_;
    std::atomic<int> directSamplingOption_{-1};  // set from any thread

    // Stream side. The ring has its own mutex; transfers are started and
    // stopped under deviceMutex_.
    common::ByteRing ring_;
    common::BulkTransfers transfers_;
    std::atomic<double> streamFsHz_{0.0};  // wantedFsHz_, for the stream thread

    // Guarded by dspMutex_, beside stamp_.
    bool resetPending_ = false;

    // The software AGC: the flags are shared with the command thread; the
    // meter and the work arrays belong to the stream thread.
    std::atomic<bool> gainStepping_{false};
    std::atomic<bool> levelReset_{false};
    rtlsdr::LevelMeter meter_;
    std::vector<uint8_t> raw_;
};

}  // namespace zovizid::device
