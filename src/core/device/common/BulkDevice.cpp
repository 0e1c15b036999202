/*
 * Shared plumbing for drivers that stream over bulk transfers. Control calls leave decimation
 * settings and change flags in stamp_ under dspMutex_, where the stream thread finds them at its
 * next block. Transfer start and stop are wrapped so that failures are logged in one way.
 */
#include "core/device/common/BulkDevice.h"

#include <cstdarg>

#include "core/device/common/DefaultDeviceParams.h"
#include "core/device/common/ModelCatalogue.h"
#include "core/device/common/RunEndLock.h"
#include "core/dsp/Decimator.h"
#include "core/platform/Logger.h"

namespace zovizid::device::common {

BulkDevice::BulkDevice(const DeviceDeps& deps, int hwVersion) : deps_(deps), hwVersion_(hwVersion) {
    // Both pointers are set or both stay null, so a non-null tunerA_ implies a non-null
    // devParams_.
    if (deps_.params.dev != nullptr && deps_.params.rxA != nullptr) {
        devParams_ = deps_.params.dev;
        tunerA_ = deps_.params.rxA;
    }
}

const ModelInfo* BulkDevice::modelInfo() const { return modelForHwVersion(hwVersion_); }

void BulkDevice::fillDefaultParams(const ParamBlocks& blocks) {
    defaultDeviceParams(blocks, zovizid_api_RspDuoMode_Unknown, false, 0.0);
}

zovizid_api_ErrT BulkDevice::internalUpdate(uint32_t /*flags*/) { return zovizid_api_Success; }

void BulkDevice::logMessage(int level, const char* function, const char* format, ...) {
    if (deps_.logger == nullptr) return;
    va_list args;
    va_start(args, format);
    deps_.logger->logv(level, function, format, args);
    va_end(args);
}

std::unique_lock<std::mutex> BulkDevice::lockForRunEnd(const char* function) {
    // The qualified name selects the free function, which the member of the same name would
    // otherwise hide. The caller owns the returned lock.
    return common::lockForRunEnd(dspMutex_, deps_.logger, function);
}

// Needs a non-null tunerA_. Setting and flag change under one lock, so the stream thread cannot
// see one without the other; a second call before the next block replaces the first.
void BulkDevice::applyDecimation() {
    const auto& d = tunerA_->ctrlParams.decimation;
    std::lock_guard<std::mutex> lock(dspMutex_);
    stamp_.pendingDecimation = dsp::decimationParams(d.enable != 0, d.decimationFactor, d.wideBandSignal);
    stamp_.decimationPending = true;
}

void BulkDevice::publishChanges(const Changes& changes) {
    std::lock_guard<std::mutex> lock(dspMutex_);
    stamp_.addChangesLocked(changes);
}

zovizid_api_ErrT BulkDevice::submitTransfers(BulkTransfers& transfers, size_t length, int slots) {
    // A partial start counts as success: 3 of 8 slots submitted is enough to stream.
    if (transfers.start(length, slots) > 0) return zovizid_api_Success;
    logMessage(kLogError, "startTransfers", "bulk transfers could not be submitted");
    return zovizid_api_HwError;
}

void BulkDevice::stopTransfers(BulkTransfers& transfers) {
    const int left = transfers.stop();
    if (left > 0) logMessage(kLogError, "stopTransfers", "%d transfers still in flight", left);
}

}  // namespace zovizid::device::common
