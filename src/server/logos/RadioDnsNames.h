// A broadcast station's RadioDNS name and its bearer identifiers in service
// information, from its FM or DAB identifiers (hexadecimal text lower case).
#pragma once

#include <string>
#include <vector>

namespace sarv {

// The domain under which RadioDNS publishes the "fm" and "dab" names.
inline constexpr const char* kRadioDnsRoot = "radiodns.org";

struct StationNames {
    std::string radioDnsName;
    std::vector<std::string> bearers;  // in the order tried
};

// khz is 87500 to 108000; ecc two hexadecimal digits.
StationNames fmStationNames(const std::string& pi, long khz, const std::string& ecc);
// scids is 0 to 15.
StationNames dabStationNames(const std::string& sid, const std::string& eid, const std::string& ecc, int scids);

// The extended country codes to try for an FM station whose query gave none:
// those of the countries that use the first digit of its pi, in table order.
std::vector<std::string> fmCountryCodes(char piFirstDigit);

}  // namespace sarv
