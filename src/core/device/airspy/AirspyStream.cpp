// The Airspy sample path: bulk transfers into the ring, and on the stream
// thread unpacking, real-to-IQ conversion, the resampler chain down to the
// asked rate, and blocks, optionally decimated, delivered to the stream sink.
#include <algorithm>
#include <chrono>

#include "core/device/airspy/AirspyDevice.h"
#include "core/device/airspy/SampleUnpack.h"
#include "core/device/common/StreamSink.h"

namespace zovizid::device {
namespace {

constexpr unsigned kBlockWaitMs = 10;
constexpr unsigned kSinkWaitMs = 100;
constexpr size_t kChunkSamples = 16'384;  // real samples taken from the ring at a time
// Only a safety net: init, uninit, close and wakeStream wake the idle wait.
constexpr std::chrono::milliseconds kIdleWait{500};

uint32_t blockSamples(double wantedFsHz) {
    if (wantedFsHz >= 5'000'000.0) return 16'128;
    if (wantedFsHz >= 900'000.0) return 8'064;
    return 2'016;
}

}  // namespace

zovizid_api_ErrT AirspyDevice::startTransfers() {
    const size_t length = context_->packingOn ? kPackedTransferBytes : kPlainTransferBytes;
    return submitTransfers(transfers_, length, kTransfers);
}

void AirspyDevice::resetStreamState(bool resetStream) {
    const std::unique_lock<std::mutex> runEnd = lockForRunEnd("resetStreamState");
    ring_.restart(airspy::RateRecord{deviceFsHz_, wantedFsHz_, context_->packingOn, resetStream});
    // Within a run a restart is a rate change, noted under the lock the ring
    // restarts under: the stream goes on while the update's later steps wait
    // for the board, and its first block at the new rate must report it.
    if (!resetStream) stamp_.addChangesLocked(Changes{.fs = true});
}

void AirspyDevice::runStream(const std::atomic<uint8_t>* stop) {
    stop_ = stop;
    while (stop->load() == 0) {
        if (streamOnce(kBlockWaitMs)) continue;
        if (running_.load()) continue;  // the wait for bytes has already waited
        ring_.waitUntil(airspy::SampleRing::Clock::now() + kIdleWait,
                        [&] { return running_.load() || stop->load() != 0; });
    }
}

void AirspyDevice::wakeStream() { ring_.notifyAll(); }

bool AirspyDevice::streamOnce(unsigned timeoutMs) {
    // Read without deviceMutex_, so that a slow control operation does not
    // hold up the stream.
    if (!running_.load()) return false;
    airspy::RateRecord record;
    const uint32_t generation = ring_.snapshot(&record);
    if (generation != seenGeneration_) {
        setupRateConversion(record);
        seenGeneration_ = generation;
    }
    const bool packed = appliedRate_.packing;
    const size_t group = packed ? airspy::kPackedGroupBytes : airspy::kPlainGroupBytes;
    const size_t chunk = packed ? kChunkSamples * 12 / 8 : kChunkSamples * 2;
    if (staging_.size() < chunk) staging_.resize(chunk);
    for (;;) {
        const uint32_t block = blockSamples(appliedRate_.wantedFsHz);
        if (chain_.available() >= block) {
            deliver(block, generation);
            return true;
        }
        const auto deadline = airspy::SampleRing::Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t taken = 0;
        const auto got = ring_.take(staging_.data(), chunk, group, generation, deadline, &taken, [this] {
            return !running_.load() || (stop_ != nullptr && stop_->load() != 0);
        });
        if (got != airspy::SampleRing::Take::Bytes) return false;
        chain_.process(staging_.data(), taken);
    }
}

void AirspyDevice::setupRateConversion(const airspy::RateRecord& record) {
    appliedRate_ = record;
    chain_.configure(record.deviceFsHz, record.wantedFsHz, record.packing);
    if (record.resetStream) {
        {
            std::lock_guard<std::mutex> lock(dspMutex_);
            stamp_.decimator.reset();
            stamp_.sampleCounter = 0;
        }
        resetToReport_ = true;
    }
}

void AirspyDevice::deliver(uint32_t block, uint32_t generation) {
    StreamBuffers buffers;
    const bool acquired = blockBuffers_.acquire(deps_.sink, block, kSinkWaitMs, buffers);
    chain_.take(block, buffers.i, buffers.q);

    // The run check and the commit are one step: a restart or an uninit
    // advances the ring's generation under this lock (lockForRunEnd), so a
    // block either reaches the sink before the call that ends its run
    // returns, or is given back.
    std::lock_guard<std::mutex> lock(dspMutex_);
    const zovizid_api_StreamCbParamsT params = stamp_.stampLocked(buffers, block, resetToReport_);
    // A dropped block is counted, but its changes and its reset wait for the
    // next block that is delivered.
    if (!acquired) return;
    stamp_.deliveredLocked();
    if (ring_.generation() == generation) {
        deps_.sink->commitBuffers(buffers, params, resetToReport_ ? 1 : 0);
        resetToReport_ = false;
        return;
    }
    // The settings changed while the block was made: it is given back, and
    // the changes it would have reported wait for the next block (the update
    // that made it stale has usually just raised one of them).
    deps_.sink->abandonBuffers(buffers);
    stamp_.addChangesLocked(Changes{params.grChanged != 0, params.rfChanged != 0, params.fsChanged != 0});
}

}  // namespace zovizid::device
