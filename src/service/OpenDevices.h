// The service devices of the selected receivers by serial, for readers that
// must not wait for the device table: a scan holds the table's lock for
// seconds (firmware uploads, waits for a receiver to come back).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zovizid::service {

class ServiceDevice;

class OpenDevices {
public:
    // The device now selected under that serial; replaces an earlier one.
    void add(const std::string& serial, const std::shared_ptr<ServiceDevice>& device);
    // The device of that serial (case ignored) while it lives, else null.
    std::shared_ptr<ServiceDevice> find(const std::string& serial);

private:
    struct Entry {
        std::string serial;
        std::weak_ptr<ServiceDevice> device;
    };
    std::mutex mutex_;            // a leaf: nothing is called under it
    std::vector<Entry> entries_;  // guarded by mutex_
};

}  // namespace zovizid::service
