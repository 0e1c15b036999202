// The RTL-SDR sample path: bulk transfers into the ring, and on the stream
// thread blocks of int16 I/Q with the software AGC's gain steps and the
// optional decimation, delivered to the stream sink.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/api/TunerRecord.h"
#include "core/device/common/StreamSink.h"
#include "core/device/rtlsdr/IqConvert.h"
#include "core/device/rtlsdr/RtlSdrDevice.h"

namespace zovizid::device {
namespace {

constexpr size_t kTransferUnitBytes = 16 * 1024;
constexpr double kTransferSeconds = 0.02;  // each transfer holds about this much of the stream
constexpr unsigned kBlockWaitMs = 10;
constexpr unsigned kSinkWaitMs = 100;
constexpr double kWideBlockFromHz = 900'000.0;
// Only a safety net: init, uninit, close and wakeStream wake the idle wait.
constexpr std::chrono::milliseconds kIdleWait{500};

}  // namespace

zovizid_api_ErrT RtlSdrDevice::startTransfers() {
    const long units = std::clamp(std::lround(wantedFsHz_ * 2.0 * kTransferSeconds / kTransferUnitBytes), 1L, 16L);
    return submitTransfers(transfers_, kTransferUnitBytes * static_cast<size_t>(units),
                           common::BulkTransfers::kMaxSlots);
}

void RtlSdrDevice::runStream(const std::atomic<uint8_t>* stop) {
    stop_ = stop;
    openUnlocked();
    while (stop->load() == 0) {
        if (processOnce(kBlockWaitMs)) continue;
        ring_.waitUntil(common::ByteRing::Clock::now() + kIdleWait,
                        [&] { return running_.load() || stop->load() != 0; });
    }
}

void RtlSdrDevice::wakeStream() { ring_.notifyAll(); }

bool RtlSdrDevice::processOnce(unsigned timeoutMs) {
    const auto deadline = common::ByteRing::Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Read without deviceMutex_, so that a slow control operation does not
    // hold up the stream (nor keep the AGC from seeing it busy).
    if (!running_.load()) return false;
    const double fsHz = streamFsHz_.load();
    const uint32_t samples = fsHz >= kWideBlockFromHz ? kWideBlockSamples : kNarrowBlockSamples;
    const size_t bytes = 2 * static_cast<size_t>(samples);
    if (raw_.size() < bytes) raw_.resize(bytes);
    uint32_t generation = 0;
    const bool taken = ring_.take(raw_.data(), bytes, deadline, &generation, [this] {
        return !running_.load() || (stop_ != nullptr && stop_->load() != 0);
    });
    if (!taken) return false;
    deliver(samples, fsHz, generation);
    return true;
}

void RtlSdrDevice::deliver(uint32_t samples, double fsHz, uint32_t generation) {
    StreamBuffers buffers;
    const bool acquired = blockBuffers_.acquire(deps_.sink, samples, kSinkWaitMs, buffers);
    rtlsdr::convertIq(raw_.data(), samples, buffers.i, buffers.q);
    if (gainStepping_.load()) measureLevel(samples, fsHz);

    // The run check and the commit are one step: a restart or an uninit
    // advances the ring's generation under this lock (lockForRunEnd), so a
    // block either reaches the sink before the call that ends its run
    // returns, or is given back. A block from before a restart thus never
    // takes the new run's reset, change flags or sample numbers either.
    std::lock_guard<std::mutex> lock(dspMutex_);
    if (ring_.generation() != generation) {
        if (acquired) deps_.sink->abandonBuffers(buffers);
        return;
    }
    const bool reset = resetPending_;
    if (reset) stamp_.decimator.reset();
    zovizid_api_StreamCbParamsT params = stamp_.stampLocked(buffers, samples, reset);
    // Made at the old rate while an update changed it: the changes go with
    // the first block at the new rate.
    const bool oldRate = fsHz != streamFsHz_.load();
    if (oldRate) params.grChanged = params.rfChanged = params.fsChanged = 0;
    // A dropped block is counted, but its changes and its reset wait for the
    // next block that is delivered.
    if (!acquired) return;
    resetPending_ = false;
    if (!oldRate) stamp_.deliveredLocked();
    deps_.sink->commitBuffers(buffers, params, reset ? 1 : 0);
}

// The software AGC on the raw block: a level reset asked for by the last
// gain setting, then the meter's decision.
void RtlSdrDevice::measureLevel(uint32_t samples, double fsHz) {
    if (levelReset_.exchange(false)) meter_.reset();
    const double stepDb = meter_.measure(raw_.data(), samples, fsHz);
    if (stepDb != 0.0) applyGainStep(stepDb);
}

// A step of the software AGC; dropped when a control operation holds the device.
void RtlSdrDevice::applyGainStep(double db) {
    std::unique_lock<std::mutex> lock(deviceMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    if (!initialised_ || !gainStepping_.load() || gainCount_ <= 1 || core_->directSampling() != 0) return;
    const int current = std::min(gainIndex_, gainCount_ - 1);
    const int next = rtlsdr::gainIndexAfterStep(gains_, gainCount_, gainIndex_, db);
    if (next == current || next < 0) return;
    gainIndex_ = next;
    core_->setTunerGain(gains_[next]);
    gainDb_ = gains_[next] / 10.0;
    // The caller reads the record while this thread writes it: the gain
    // fields are shared as single atomics, as the ZUD drivers' AGC shares them.
    storeShared(tunerA_->tunerParams.gain.gainVals.curr, static_cast<float>(gainDb_));
    sendGainEvent(gainDb_);
    std::lock_guard<std::mutex> dsp(dspMutex_);
    stamp_.pendingChanges.gr = true;
}

}  // namespace zovizid::device
