// What the drivers of the single-tuner receivers that stream over bulk
// transfers share (Airspy R2 and Mini, Airspy HF+, RTL2832U dongles): the
// deps and tuner A's parameter blocks, the control side's mutex with the open
// and initialised states, the stream thread's run flag and stop byte, the
// block stamp under its own lock, and the operations that are the same for
// all of them. Each driver keeps its ring, transfers, status and sample
// chain, and writes the lock order of its own members where it declares them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/device/common/BlockBuffers.h"
#include "core/device/common/BlockStamp.h"
#include "core/device/common/BulkTransfers.h"
#include "core/device/common/Device.h"
#include "core/device/common/DeviceDeps.h"

namespace zovizid::device::common {

class BulkDevice : public Device {
public:
    const ModelInfo* modelInfo() const override;
    // The family's defaults, with no RSPduo mode.
    void fillDefaultParams(const ParamBlocks& blocks) override;
    // No RF test modes: nothing to do.
    zovizid_api_ErrT internalUpdate(uint32_t flags) override;

protected:
    using Changes = BlockChanges;

    // The logger's levels these drivers write at.
    static constexpr int kLogError = 3;
    static constexpr int kLogMessage = 4;

    // hwVersion: the catalogue's code for the model.
    BulkDevice(const DeviceDeps& deps, int hwVersion);

    void logMessage(int level, const char* function, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Tuner A's decimation, taken up by the stream thread at its next block.
    void applyDecimation();
    // Changes the next delivered block reports.
    void publishChanges(const Changes& changes);
    // Submits up to `slots` transfers of `length` bytes; HwError, logged,
    // when none went out.
    zovizid_api_ErrT submitTransfers(BulkTransfers& transfers, size_t length, int slots);
    // Ends the run, logging the transfers that did not come back.
    void stopTransfers(BulkTransfers& transfers);
    // dspMutex_, for a call that ends the stream's run (uninit, a restart)
    // and advances the run's generation under it (common::lockForRunEnd):
    // the stream thread holds it from its check that a block is of the
    // current run until the sink has the block.
    std::unique_lock<std::mutex> lockForRunEnd(const char* function);

    const DeviceDeps deps_;
    zovizid_api_DevParamsT* devParams_ = nullptr;  // the parameter blocks; may be null
    zovizid_api_RxChannelParamsT* tunerA_ = nullptr;

    // Control side: these and each driver's own control members are guarded
    // by deviceMutex_.
    std::mutex deviceMutex_;
    bool opened_ = false;
    bool initialised_ = false;

    // Stream side.
    std::atomic<bool> running_{false};            // initialised_, for the stream thread
    const std::atomic<uint8_t>* stop_ = nullptr;  // runStream's stop byte (stream thread)

    // Also held by the stream thread from a block's run check to its commit,
    // and by every advance of the run's generation (lockForRunEnd).
    std::mutex dspMutex_;
    // Guarded by dspMutex_.
    BlockStamp stamp_;

    // The stream thread's own.
    BlockBuffers blockBuffers_;

private:
    const int hwVersion_;
};

}  // namespace zovizid::device::common
