/*
 * Maps serials to selected devices without keeping them alive: add() stores a weak pointer, and
 * find() turns it into a shared one, or null once the device is gone.
 */
#include "service/OpenDevices.h"

#include "core/platform/AsciiCase.h"

namespace zovizid::service {

void OpenDevices::add(const std::string& serial, const std::shared_ptr<ServiceDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A released device's entry goes at the next selection, whoever's it was.
    std::erase_if(entries_, [&](const Entry& e) {
        return e.device.expired() || platform::equalsIgnoringAsciiCase(e.serial.c_str(), serial.c_str());
    });
    // The erase above leaves no entry for this serial, so find() can stop at its first match.
    entries_.push_back({serial, device});
}

std::shared_ptr<ServiceDevice> OpenDevices::find(const std::string& serial) {
    if (serial.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
        if (platform::equalsIgnoringAsciiCase(e.serial.c_str(), serial.c_str())) return e.device.lock();
    }
    return nullptr;
}

}  // namespace zovizid::service
