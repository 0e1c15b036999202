// The HF+ sample path: bulk transfers into the ring, and on the stream
// thread conversion, rounding, resampling to the asked rate, and blocks,
// optionally decimated, delivered to the stream sink.
#include <chrono>

#include "core/device/airspyhf/AirspyHfDevice.h"
#include "core/device/common/StreamSink.h"

namespace zovizid::device {
namespace {

constexpr unsigned kBlockWaitMs = 10;
constexpr unsigned kSinkWaitMs = 100;
// Only a safety net: init, uninit, close and wakeStream wake the idle wait.
constexpr std::chrono::milliseconds kIdleWait{500};

}  // namespace

zovizid_api_ErrT AirspyHfDevice::startTransfers() {
    return submitTransfers(transfers_, kTransferBytes, kTransfers);
}

void AirspyHfDevice::runStream(const std::atomic<uint8_t>* stop) {
    stop_ = stop;
    while (stop->load() == 0) {
        if (streamOnce(kBlockWaitMs)) continue;
        if (running_.load()) continue;  // the wait for a transfer has already waited
        ring_.waitUntil(airspyhf::TransferRing::Clock::now() + kIdleWait,
                        [&] { return running_.load() || stop->load() != 0; });
    }
}

void AirspyHfDevice::wakeStream() { ring_.notifyAll(); }

bool AirspyHfDevice::streamOnce(unsigned waitMs) {
    // Read without deviceMutex_, so that a slow control operation does not
    // hold up the stream.
    if (!running_.load()) return false;
    uint32_t run = 0;
    {
        std::lock_guard<std::mutex> lock(dspMutex_);
        run = run_;
        if (rateChanged_) {
            chain_.configure(inRateHz_, outRateHz_);
            blockSize_ = airspyhf::blockSizeFor(outRateHz_);
            rateChanged_ = false;
        }
        if (resetPending_ && !resetDone_) {
            stamp_.decimator.reset();
            chain_.restart();
            resetDone_ = true;
        }
    }
    uint32_t generation = 0;
    if (chain_.available() < blockSize_) {
        if (!fetchTransfer(waitMs, &generation)) return false;
    } else {
        generation = ring_.generation();
        if (generation != seenGeneration_) {
            chain_.clearOutput();
            return true;
        }
    }
    if (chain_.available() < blockSize_) return true;
    deliver(generation, run);
    return true;
}

// One transfer from the ring through the chain; a transfer of a new
// generation first drops what the old one left and restarts the resampler.
bool AirspyHfDevice::fetchTransfer(unsigned waitMs, uint32_t* generation) {
    const auto deadline = airspyhf::TransferRing::Clock::now() + std::chrono::milliseconds(waitMs);
    if (!ring_.take(raw_.data(), deadline, generation, [this] {
            return !running_.load() || (stop_ != nullptr && stop_->load() != 0);
        })) {
        return false;
    }
    if (*generation != seenGeneration_) {
        chain_.restart();
        seenGeneration_ = *generation;
    }
    chain_.process(*context_, raw_.data());
    return true;
}

void AirspyHfDevice::deliver(uint32_t generation, uint32_t run) {
    StreamBuffers buffers;
    const bool acquired = blockBuffers_.acquire(deps_.sink, blockSize_, kSinkWaitMs, buffers);
    chain_.take(blockSize_, buffers.i, buffers.q);

    // The run checks and the commit are one step: an init, a restart or an
    // uninit changes the run or advances the ring's generation under this
    // lock (lockForRunEnd), so a block either reaches the sink before the
    // call that ends its run returns, or is given back.
    std::lock_guard<std::mutex> lock(dspMutex_);
    // Made before an init restarted the numbering: it belongs to no run, and
    // must not take the new run's first number or its reset.
    const bool stale = run != run_;
    zovizid_api_StreamCbParamsT params{};
    bool reset = false;
    if (!stale) {
        reset = resetPending_;
        params = stamp_.stampLocked(buffers, blockSize_, reset);
        if (rateChanged_) {
            // Made at the old rate while an update changed it: the changes
            // go with the first block at the new rate.
            params.grChanged = params.rfChanged = params.fsChanged = 0;
        } else if (acquired) {
            stamp_.deliveredLocked();
        }
    }
    // A dropped block is counted, but its changes and its reset wait for the
    // next block that reaches the sink.
    if (!acquired) return;
    if (stale) {
        deps_.sink->abandonBuffers(buffers);
        return;
    }
    if (ring_.generation() == generation) {
        deps_.sink->commitBuffers(buffers, params, reset ? 1 : 0);
        if (reset) {
            resetPending_ = false;
            resetDone_ = false;
        }
        return;
    }
    // The settings changed while the block was made: it is given back, and
    // what it would have reported waits for the next block.
    deps_.sink->abandonBuffers(buffers);
    stamp_.addChangesLocked(Changes{params.grChanged != 0, params.rfChanged != 0, params.fsChanged != 0});
}

}  // namespace zovizid::device
