#include "server/logos/RadioDnsNames.h"

#include <cstdio>

namespace sarv {
namespace {

// The country that holds each pair of pi country digit (the row) and
// extended country code E0 to E4 (the column), or nullptr: an empty cell. The
// countries only mark which pairs exist.
struct EccRow {
    char piDigit;
    const char* countries[5];
};

constexpr EccRow kEccTable[] = {
    {'1', {"DE", "GR", "MA", "ME", "MD"}},
    {'2', {"DZ", "CY", "CZ", "IE", "EE"}},
    {'3', {"AD", "SM", "PL", "TR", "KG"}},
    {'4', {"IL", "CH", "VA", "MK", nullptr}},
    {'5', {"IT", "JO", "SK", nullptr, nullptr}},
    {'6', {"BE", "FI", "SY", nullptr, "UA"}},
    {'7', {"RU", "LU", "TN", nullptr, "XK"}},
    {'8', {"PS", "BG", nullptr, "NL", "PT"}},
    {'9', {"AL", "DK", "LI", "LV", "SI"}},
    {'a', {"AT", "GI", "IS", "LB", "AM"}},
    {'b', {"HU", "IQ", "MC", "AZ", nullptr}},
    {'c', {"MT", "GB", "LT", "HR", "GE"}},
    {'d', {"DE", "LY", "RS", "KZ", nullptr}},
    {'e', {nullptr, "RO", "ES", "SE", nullptr}},
    {'f', {"EG", "FR", "NO", "BY", "BA"}},
};
constexpr const char* kEccColumns[5] = {"e0", "e1", "e2", "e3", "e4"};

// The frequency in units of 10 kHz, to the nearest unit, in five digits.
std::string frequencyLabel(long khz) {
    char text[24];
    std::snprintf(text, sizeof text, "%05ld", (khz + 5) / 10);
    return text;
}

}  // namespace

StationNames fmStationNames(const std::string& pi, long khz, const std::string& ecc) {
    const std::string frequency = frequencyLabel(khz);
    const std::string gcc = pi.substr(0, 1) + ecc;
    StationNames names;
    names.radioDnsName = frequency + "." + pi + "." + gcc + ".fm." + kRadioDnsRoot;
    names.bearers = {"fm:" + gcc + "." + pi + "." + frequency, "fm:" + gcc + "." + pi + ".*"};
    return names;
}

StationNames dabStationNames(const std::string& sid, const std::string& eid, const std::string& ecc, int scids) {
    const std::string scidsLabel(1, "0123456789abcdef"[scids & 15]);
    const std::string gcc = sid.substr(0, 1) + ecc;
    StationNames names;
    names.radioDnsName = scidsLabel + "." + sid + "." + eid + "." + gcc + ".dab." + kRadioDnsRoot;
    names.bearers = {"dab:" + gcc + "." + eid + "." + sid + "." + scidsLabel};
    return names;
}

std::vector<std::string> fmCountryCodes(char piFirstDigit) {
    std::vector<std::string> codes;
    for (const EccRow& row : kEccTable) {
        if (row.piDigit != piFirstDigit) continue;
        for (int column = 0; column < 5; ++column) {
            if (row.countries[column] != nullptr) codes.push_back(kEccColumns[column]);
        }
    }
    return codes;
}

}  // namespace sarv
