// What the server reads of an Airspy (its admin page and the pages' info
// messages; the field names are the keys of the "airspy" info message). The
// default record stands for no Airspy.
#pragma once

#include <cstdint>
#include <string>

namespace zovizid::device {

struct AirspyStatus {
    static constexpr int kMaxRates = 8;

    bool open = false;
    std::string listedSerial;  // the serial the service listed for the receiver this describes
    int board = 0;             // 0 Airspy, 1 Airspy R2, 2 Airspy Mini
    std::string boardName;     // "" when not opened
    char version[64] = {};
    char serial[32] = {};      // the board's own serial number, in hex
    int numRates = 0;
    uint32_t rates[kMaxRates] = {};  // Hz, highest first
    double maxFsHz = 0.0;
    int numGains = 22;
    int gainMode = 0;  // 0 linearity tables, else sensitivity tables
    double tunerMinHz = 24'000'000.0;
    double tunerMaxHz = 1'800'000'000.0;
    bool agc = false;
    int gainStep = 0;
    double fsHz = 0.0;        // the rate asked for, while initialised
    double deviceFsHz = 0.0;  // the rate the board runs at, while initialised
    bool packing = false;
};

}  // namespace zovizid::device
