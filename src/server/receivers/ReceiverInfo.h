// One receiver of a listing, its serial, the display name, and the interface
// through which the Hub lists.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/api/DeviceSerial.h"
#include "core/platform/AsciiCase.h"
#include "zovizid_api.h"

namespace sarv {

struct ReceiverInfo {
    zovizid_api_DeviceT device{};  // as the listing gave it
    int vid = 0;                   // USB vendor id; 0 when none was found
    int pid = 0;                   // USB product id; 0 when none was found
    std::string name;              // display name (receiverDisplayName)
};

// The serial normaliser behind every serial-keyed map of the server, and the
// serial of a device record.
using zovizid::serialOf;
using zovizid::platform::upperCase;

// Lists the attached receivers. The embedded service lists through the
// receiver API; tests feed receivers that come and go.
class ReceiverLister {
public:
    virtual ~ReceiverLister() = default;
    // Fills out (emptied first); false with *error set when the listing failed.
    virtual bool listReceivers(std::vector<ReceiverInfo>& out, zovizid_api_ErrT* error) = 0;
};

// What probing running receivers taught us, kept for the whole run (entries
// outlive an unplugged receiver), keyed by upper-cased serial.
// probeMutex is a leaf lock.
extern std::mutex probeMutex;
extern std::map<std::string, std::string> probedNames;          // guarded by probeMutex
extern std::map<std::string, std::vector<double>> probedRates;  // Hz; guarded by probeMutex

// The probed name, else the name of the USB ids, else the model name of the
// hardware version, else "receiver".
std::string receiverDisplayName(const zovizid_api_DeviceT& device, int vid, int pid);

}  // namespace sarv
