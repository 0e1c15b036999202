// What the server reads of an Airspy HF+ (its admin page and the pages' info
// messages; the field names are the keys of the "airspyhf" info message).
// The all-zero record stands for no HF+.
#pragma once

#include <cstdint>
#include <string>

namespace zovizid::device {

struct AirspyHfStatus {
    static constexpr int kMaxRates = 16;
    static constexpr int kMaxGains = 16;

    bool open = false;
    std::string listedSerial;  // the serial the service listed for the receiver this describes
    char version[64] = {};
    char serial[32] = {};  // "%08X%08X" of the two serial words
    int numRates = 0;
    uint32_t rates[kMaxRates] = {};  // Hz, highest first
    double maxFsHz = 0.0;
    int numGains = 0;
    float attDb[kMaxGains] = {};  // attenuator steps in dB, in the device's order
    int biasTees = 0;             // bias-T outputs
    bool preamp = false;
    bool agc = false;
    bool agcHighThreshold = false;
    bool lowIf = false;
    double fsHz = 0.0;        // the rate asked for
    double deviceFsHz = 0.0;  // the rate the device runs at
};

}  // namespace zovizid::device
