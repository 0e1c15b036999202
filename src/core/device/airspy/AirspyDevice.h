// The driver of the Airspy R2 and Airspy Mini (hardware version 0x81): the
// API's tuner A parameters turned into vendor requests (rate, RF with the
// crystal correction, gain from the two table sets or AGC, bias-T), and the
// sample path: sixteen bulk transfers into an 8 MiB ring, 12-bit real
// samples unpacked, converted to IQ at half the real rate, brought to the
// asked rate by a chain of resamplers and delivered in fixed blocks,
// optionally decimated, to the stream sink.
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

#include "core/device/airspy/AirspyProtocol.h"
#include "core/device/airspy/AirspyStatus.h"
#include "core/device/airspy/SampleChain.h"
#include "core/device/airspy/SampleRing.h"
#include "core/device/common/BulkDevice.h"
#include "core/device/common/BulkTransfers.h"
#include "core/device/common/StatusCache.h"

namespace zovizid::device {

struct StreamBuffers;

class AirspyDevice final : public common::BulkDevice {
public:
    static constexpr size_t kRingBytes = 8 * 1024 * 1024;
    static constexpr int kTransfers = 16;
    static constexpr size_t kPlainTransferBytes = 0x40000;   // 262,144
    static constexpr size_t kPackedTransferBytes = 0x24000;  // 147,456
    static constexpr uint32_t kPackingAboveHz = 6'000'000;
    static constexpr double kMinFsHz = 10'000.0;
    static constexpr double kMinRfHz = 24'000'000.0;
    static constexpr double kMaxRfHz = 1'800'000'000.0;
    static constexpr int kMaxRates = AirspyStatus::kMaxRates;

    // Opens the board when deps carries a USB device (the opening exchange
    // runs here).
    explicit AirspyDevice(const DeviceDeps& deps);
    ~AirspyDevice() override;

    zovizid_api_ErrT init() override;
    zovizid_api_ErrT uninit() override;
    zovizid_api_ErrT update(int tuner, uint32_t reasonForUpdate, uint32_t reasonForUpdateExt1) override;
    void close() override;
    void runStream(const std::atomic<uint8_t>* stop) override;
    void wakeStream() override;

    // One step of the stream thread: true when it delivered or dropped a block.
    bool streamOnce(unsigned timeoutMs);
    // The status of this device: rebuilt when the device is free, else the cache.
    AirspyStatus statusSnapshot();
    // Non-zero chooses the sensitivity gain tables, 0 the linearity tables
    // (the start value). Any thread; a running device takes a change at its
    // next update.
    void setSensitivityGainsOption(int on) { sensitivityGains_.store(on); }

private:
    void openBoard();
    uint32_t chooseDeviceRate(double wantedHz) const;
    zovizid_api_ErrT checkRf(double rfHz);
    zovizid_api_ErrT applyRf();
    void applyGain(bool report);
    void applyBiasTee();
    zovizid_api_ErrT updateFs(Changes& changes);
    AirspyStatus describe() const;
    void stopStreamingLocked();
    void closeLocked();

    // The sample path.
    zovizid_api_ErrT startTransfers();
    // resetStream: a new run (init); otherwise a rate change within the run,
    // which the first block at the new rate reports.
    void resetStreamState(bool resetStream);
    void setupRateConversion(const airspy::RateRecord& record);
    void deliver(uint32_t block, uint32_t generation);

    // Control side; guarded by deviceMutex_.
    std::unique_ptr<airspy::Context> context_;  // only with a USB device
    int boardKind_ = 0;  // 0 Airspy, 1 Airspy R2, 2 Airspy Mini
    char serial_[32] = {};
    uint32_t rates_[kMaxRates] = {};  // Hz, highest first
    int rateCount_ = 0;
    uint32_t deviceFsHz_ = 0;
    double wantedFsHz_ = 0.0;
    double rfHz_ = 0.0;
    int gainStep_ = 0;
    int gainIndex_ = 0;
    bool agcOn_ = false;
    int gainTable_ = 0;

    common::StatusCache<AirspyStatus> status_;
    std::atomic<int> sensitivityGains_{0};  // the gain-table option, set from any thread

    // Stream side. The ring has its own mutex; transfers are started and
    // stopped under deviceMutex_.
    airspy::SampleRing ring_;
    common::BulkTransfers transfers_;

    // The stream thread's own, in signal-flow order.
    uint32_t seenGeneration_ = ~0u;
    airspy::RateRecord appliedRate_;
    std::vector<uint8_t> staging_;
    airspy::SampleChain chain_;
    bool resetToReport_ = false;
};

}  // namespace zovizid::device
