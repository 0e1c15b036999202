// The driver of the Airspy HF+ (hardware version 0x82): the API's tuner A
// parameters turned into the HF+ protocol (rate, RF with the calibration and
// ppm, attenuator step or AGC, preamplifier, bias-T), and the sample path:
// sixteen 16 KiB bulk transfers into a 2 MiB ring, each transfer converted
// and IQ-corrected by the protocol context, rounded to int16, resampled to
// the asked rate and delivered in blocks of about 4 ms, optionally
// decimated, to the stream sink.
//
// Threads: the command thread calls init, update, uninit and close; the
// "stream" thread runs runStream; completions run on the USB event thread;
// the server's threads read the status and set the two options.
// Lock order: deviceMutex_, then one of status_'s, dspMutex_ or the ring's
// mutex (never two of these).
// The context's own mutex is taken inside it, after any of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/device/airspyhf/AirspyHfProtocol.h"
#include "core/device/airspyhf/AirspyHfStatus.h"
#include "core/device/airspyhf/SampleChain.h"
#include "core/device/airspyhf/TransferRing.h"
#include "core/device/common/BulkDevice.h"
#include "core/device/common/BulkTransfers.h"
#include "core/device/common/StatusCache.h"

namespace zovizid::device {

class AirspyHfDevice final : public common::BulkDevice {
public:
    static constexpr size_t kRingBytes = 2 * 1024 * 1024;
    static constexpr int kTransfers = 16;
    static constexpr size_t kTransferBytes = airspyhf::TransferRing::kTransferBytes;
    static constexpr double kLowBandTopHz = 31'000'000.0;
    static constexpr double kHighBandBottomHz = 60'000'000.0;
    static constexpr double kHighBandTopHz = 260'000'000.0;

    // Opens the receiver when deps carries a USB device (the opening
    // exchange runs here).
    explicit AirspyHfDevice(const DeviceDeps& deps);
    ~AirspyHfDevice() override;

    void fillDefaultParams(const ParamBlocks& blocks) override;
    zovizid_api_ErrT init() override;
    zovizid_api_ErrT uninit() override;
    zovizid_api_ErrT update(int tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1) override;
    void close() override;
    void runStream(const std::atomic<uint8_t>* stop) override;
    void wakeStream() override;

    // One step of the stream thread: true when it found work.
    bool streamOnce(unsigned waitMs);
    // The status of this device: rebuilt when the device is free, else the cache.
    AirspyHfStatus statusSnapshot();
    // Non-zero switches the preamplifier on / chooses the AGC's high
    // threshold; both 0 at start. Any thread; a running device takes a
    // change at its next update.
    void setPreampOption(int on) { preampOption_.store(on != 0); }
    void setAgcHighThresholdOption(int on) { agcHighThresholdOption_.store(on != 0); }

private:
    void openReceiver();
    zovizid_api_ErrT applyFs(double fsHz);
    zovizid_api_ErrT applyRf(double rfHz);
    void applyGain(bool notify);
    void applyOptions();
    void applyBiasTee();
    AirspyHfStatus describe() const;
    void stopStreamingLocked();

    // The sample path.
    zovizid_api_ErrT startTransfers();
    bool fetchTransfer(unsigned waitMs, uint32_t* generation);
    void deliver(uint32_t generation, uint32_t run);

    // Control side; guarded by deviceMutex_.
    std::unique_ptr<airspyhf::Context> context_;  // only with a USB device
    double wantedFsHz_ = 0.0;
    double deviceFsHz_ = 0.0;
    double rfHz_ = 0.0;
    int attenuationIndex_ = 0;
    double gainDb_ = 0.0;
    bool agcOn_ = false;
    bool gainReported_ = false;
    int preampState_ = -1;        // -1 not yet applied
    int agcThresholdState_ = -1;  // -1 while AGC is off or not yet applied
    bool biasTeeOn_ = false;

    common::StatusCache<AirspyHfStatus> status_;
    // The two options, set from any thread.
    std::atomic<bool> preampOption_{false};
    std::atomic<bool> agcHighThresholdOption_{false};

    // Stream side. The ring has its own mutex; transfers are started and
    // stopped under deviceMutex_.
    airspyhf::TransferRing ring_;
    common::BulkTransfers transfers_;

    // Guarded by dspMutex_, beside stamp_.
    double inRateHz_ = 0.0;
    double outRateHz_ = 0.0;
    bool rateChanged_ = false;
    bool resetPending_ = false;
    bool resetDone_ = false;
    uint32_t run_ = 0;  // advanced by every init, with the sample counter's restart

    // The stream thread's own, in signal-flow order.
    uint32_t seenGeneration_ = ~0u;
    std::vector<uint8_t> raw_ = std::vector<uint8_t>(kTransferBytes);
    airspyhf::SampleChain chain_;
    uint32_t blockSize_ = 2048;
};

}  // namespace zovizid::device
