/*
 * Asks the lister for the receivers and prints an aligned line for each. A failed query returns 1
 * with the API's error text, whereas a query that finds nothing is a success and returns 0.
 */
#include "server/startup/Listing.h"

#include <vector>

namespace sarv {
namespace {

// Which tuners of an RSPduo are free, from the device record's tuner field.
const char* tunersText(unsigned tuner) {
    switch (tuner) {
    case 1: return "  tuners: 1";
    case 2: return "  tuners: 2";
    case 3: return "  tuners: 1 2";
    default: return "  tuners: none free";
    }
}

}  // namespace

int printReceiverList(ReceiverLister& lister, FILE* out) {
    std::vector<ReceiverInfo> receivers;
    zovizid_api_ErrT error = zovizid_api_Success;
    if (!lister.listReceivers(receivers, &error)) {
        std::fprintf(stderr, "vantrel-sarv: GetDevices: %s\n", zovizid_api_GetErrorString(error));
        return 1;
    }
    if (receivers.empty()) std::fprintf(out, "no receivers found\n");
    for (const ReceiverInfo& r : receivers) {
        const zovizid_api_DeviceT& d = r.device;
        // The tuner field is read only for an RSPduo; for other models the line ends after the USB
        // ids.
        std::fprintf(out, "%-16s %-24s hwVer %-3d USB %04x:%04x%s\n", serialOf(d).c_str(), r.name.c_str(), d.hwVer,
                     static_cast<unsigned>(r.vid), static_cast<unsigned>(r.pid),
                     d.hwVer == ZOVIZID_API_RSPDUO_ID ? tunersText(d.tuner) : "");
    }
    return 0;
}

}  // namespace sarv
