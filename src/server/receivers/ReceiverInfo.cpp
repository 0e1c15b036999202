/*
 * Holds the probed names and rates and picks a display name from the first source that has one.
 */
#include "server/receivers/ReceiverInfo.h"

#include "core/device/common/ModelCatalogue.h"

namespace sarv {

std::mutex probeMutex;
std::map<std::string, std::string> probedNames;
std::map<std::string, std::vector<double>> probedRates;

std::string receiverDisplayName(const zovizid_api_DeviceT& device, int vid, int pid) {
    {
        std::lock_guard<std::mutex> lock(probeMutex);
        const auto it = probedNames.find(upperCase(serialOf(device)));
        if (it != probedNames.end() && !it->second.empty()) return it->second;
    }
    // Checked before the narrowing casts: 0x10001 would otherwise be cut to 1 and could name
    // another device. A product id of 0 is accepted, a vendor id of 0 means none.
    if (vid > 0 && vid <= 0xFFFF && pid >= 0 && pid <= 0xFFFF) {
        const char* usbName = zovizid::device::usbDeviceName(static_cast<uint16_t>(vid),
                                                             static_cast<uint16_t>(pid));
        if (usbName) return usbName;
    }
    if (const auto* model = zovizid::device::modelForHwVersion(device.hwVer); model && model->name)
        return model->name;
    return "receiver";
}

}  // namespace sarv
