// What the server reads of an RTL-SDR (its admin page and the pages' info
// messages; the field names are the keys of the "rtlsdr" info message). The
// empty record stands for no dongle.
#pragma once

#include <cstdint>
#include <string>

namespace zovizid::device {

struct RtlSdrStatus {
    static constexpr int kMaxGains = 32;

    bool open = false;
    std::string serial;  // the listed serial of the dongle this describes
    int tuner = 0;       // rtlsdr::TunerType
    std::string tunerName;
    std::string deviceName;
    char manufacturer[64] = {};
    char product[64] = {};
    bool blogV4 = false;
    bool blogV4L = false;
    int numGains = 0;
    int32_t gainsTenthDb[kMaxGains] = {};
    double tunerMinHz = 0.0;
    double tunerMaxHz = 0.0;
    double minHz = 0.0;
    double maxFsHz = 3'200'000.0;
    double maxStableFsHz = 2'400'000.0;
    bool upconverter = false;
    int directSamplingActive = 0;  // 0 off, 1 I input, 2 Q input
    bool tunerAgc = false;
    double gainDb = 0.0;
    double fsHz = 0.0;  // the exact rate the dongle produces
};

}  // namespace zovizid::device
