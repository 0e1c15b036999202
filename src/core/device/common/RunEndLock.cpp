/*
 * Tries the delivery mutex first so that a wait can be logged before it begins; the returned lock
 * holds the mutex until the caller releases it.
 */
#include "core/device/common/RunEndLock.h"

#include "core/platform/Logger.h"

namespace zovizid::device::common {

std::unique_lock<std::mutex> lockForRunEnd(std::mutex& delivery, platform::Logger* logger, const char* function) {
    std::unique_lock<std::mutex> lock(delivery, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (logger != nullptr) logger->log(1, function, "%s", "waiting for the block being delivered");
        lock.lock();
    }
    return lock;
}

}  // namespace zovizid::device::common
