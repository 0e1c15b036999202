// The status record a device last described, for readers that must not wait
// behind a control operation: rebuilt while the device's mutex is free, else
// the copy from the last time it was.
#pragma once

#include <mutex>
#include <utility>

namespace zovizid::device::common {

template <typename Status>
class StatusCache {
public:
    // describe() runs with deviceMutex held (taken here only if free).
    template <typename Describe>
    Status snapshot(std::mutex& deviceMutex, Describe describe) {
        std::unique_lock<std::mutex> device(deviceMutex, std::try_to_lock);
        std::lock_guard<std::mutex> lock(mutex_);
        if (device.owns_lock()) cache_ = describe();
        return cache_;
    }
    // Replaces the copy; the caller holds the device's mutex.
    void store(Status status) {
        std::lock_guard<std::mutex> lock(mutex_);
        cache_ = std::move(status);
    }

private:
    std::mutex mutex_;
    Status cache_;  // guarded by mutex_
};

}  // namespace zovizid::device::common
