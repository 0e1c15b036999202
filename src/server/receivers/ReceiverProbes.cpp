/*
 * Turns driver statuses into names and sample rates stored by serial, and builds the list of rates
 * a receiver is offered. Converters first reduce a driver's record to what the probes read; a
 * probe then checks that the status belongs to the receiver and stores it under probeMutex.
 * ratesOfReceiver later reads the stored rates back and merges them with the standard ones.
 */
#include "server/receivers/ReceiverProbes.h"

#include <algorithm>
#include <mutex>

#include "server/receivers/ReceiverInfo.h"

namespace sarv {
namespace {

// A status whose device is another one than the receiver asked about must
// not teach us anything about this receiver.
bool describes(const zovizid_api_DeviceT& device, bool open, const std::string& statusSerial) {
    // An empty serial on either side counts as no match, so receivers without a serial learn
    // nothing.
    if (!open || statusSerial.empty()) return false;
    const std::string serial = serialOf(device);
    return !serial.empty() && upperCase(serial) == upperCase(statusSerial);
}

constexpr double kStandardRates[] = {250e3, 500e3, 1e6, 2e6, 4e6, 6e6, 8e6};

}  // namespace

RtlProbeStatus rtlProbeStatus(const zovizid::device::RtlSdrStatus& s) {
    return {s.open, s.serial, s.blogV4, s.blogV4L};
}

RateProbeStatus airspyProbeStatus(const zovizid::device::AirspyStatus& s) {
    // The clamp keeps the copied range inside the fixed array; a negative count gives an empty
    // list.
    const int count = std::clamp(s.numRates, 0, zovizid::device::AirspyStatus::kMaxRates);
    return {s.open, s.listedSerial, count, std::vector<uint32_t>(s.rates, s.rates + count)};
}

RateProbeStatus airspyHfProbeStatus(const zovizid::device::AirspyHfStatus& s) {
    const int count = std::clamp(s.numRates, 0, zovizid::device::AirspyHfStatus::kMaxRates);
    return {s.open, s.listedSerial, count, std::vector<uint32_t>(s.rates, s.rates + count)};
}

bool detectRtlBlogV4(const zovizid_api_DeviceT& device, const RtlProbeStatus& status) {
    if (device.hwVer != ZOVIZID_API_RTLSDR_ID) return false;
    if (!describes(device, status.open, status.serial)) return false;
    const char* name = nullptr;
    // Lite is tested first, so a status with both flags set is named Lite.
    if (status.blogV4Lite) {
        name = "RTL-SDR Blog V4 Lite";
    } else if (status.blogV4) {
        name = "RTL-SDR Blog V4";
    } else {
        return false;
    }
    std::lock_guard<std::mutex> lock(probeMutex);
    // A first lookup creates an empty entry, which differs from both names, so a first detection
    // counts as a change.
    std::string& entry = probedNames[upperCase(serialOf(device))];
    if (entry == name) return false;
    entry = name;
    return true;
}

bool probeAirspyRates(const zovizid_api_DeviceT& device, const RateProbeStatus& status) {
    int limit = 0;
    if (device.hwVer == ZOVIZID_API_AIRSPY_ID) {
        limit = 8;
    } else if (device.hwVer == ZOVIZID_API_AIRSPYHF_ID) {
        limit = 16;
    } else {
        return false;
    }
    if (!describes(device, status.open, status.serial) || status.count <= 0) return false;
    // The smallest bound wins: a count of 10 with 10 rates on an Airspy keeps 8. The count is
    // already known to be positive, so its cast cannot wrap.
    const std::size_t n = std::min<std::size_t>(
        {static_cast<std::size_t>(status.count), static_cast<std::size_t>(limit), status.rates.size()});
    std::vector<double> rates;
    rates.reserve(n);
    for (std::size_t i = 0; i < n; ++i) rates.push_back(static_cast<double>(status.rates[i]));
    std::lock_guard<std::mutex> lock(probeMutex);
    std::vector<double>& entry = probedRates[upperCase(serialOf(device))];
    if (entry == rates) return false;
    entry = std::move(rates);
    return true;
}

std::vector<double> rateListFor(int hwVer, const std::vector<double>& probed) {
    std::vector<double> list;
    if (hwVer == ZOVIZID_API_RTLSDR_ID) {
        list = {2.4e6, 3.2e6};
    } else if (hwVer == ZOVIZID_API_AIRSPY_ID) {
        list = probed.empty() ? std::vector<double>{10e6, 2.5e6} : probed;
    } else if (hwVer == ZOVIZID_API_AIRSPYHF_ID) {
        list = probed.empty() ? std::vector<double>{768e3, 384e3, 256e3, 192e3} : probed;
    }
    // Taken before the loop grows the list; a model without rates of its own gets all the standard
    // ones.
    const bool none = list.empty();
    const double highest = none ? 0.0 : *std::max_element(list.begin(), list.end());
    for (double rate : kStandardRates) {
        // For an RTL-SDR the highest is 3.2e6, so 250e3, 500e3, 1e6 and 2e6 join 2.4e6 and 3.2e6,
        // while 4e6 and above stay out.
        if (none || rate <= highest) list.push_back(rate);
    }
    // Sorting must come first, as unique drops only neighbouring duplicates, such as a probed 6e6
    // beside the standard one.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::vector<double> ratesOfReceiver(const zovizid_api_DeviceT& device) {
    std::vector<double> probed;
    {
        std::lock_guard<std::mutex> lock(probeMutex);
        const auto it = probedRates.find(upperCase(serialOf(device)));
        if (it != probedRates.end()) probed = it->second;
    }
    return rateListFor(device.hwVer, probed);
}

}  // namespace sarv
