// The process-wide active device of one driver: the one whose status the
// server reads. Its mutex is taken before any device's own mutex, so a
// device that clears itself here before it goes is never reached after.
#pragma once

#include <mutex>

namespace zovizid::device::common {

// Device has statusSnapshot() returning Status.
template <typename Device, typename Status>
class ActiveDevice {
public:
    // Makes the device the active one (replacing any other).
    void set(Device* device) {
        std::lock_guard<std::mutex> lock(mutex_);
        active_ = device;
    }
    // Forgets the device if it is the active one.
    void clear(Device* device) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (active_ == device) active_ = nullptr;
    }
    // The active device's status; the empty status without one.
    Status status() {
        std::lock_guard<std::mutex> lock(mutex_);
        return active_ != nullptr ? active_->statusSnapshot() : Status{};
    }

private:
    std::mutex mutex_;
    Device* active_ = nullptr;  // guarded by mutex_
};

}  // namespace zovizid::device::common
