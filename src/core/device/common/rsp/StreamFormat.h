// The stream format and ADC clock of a ZUD sample rate.
#pragma once

#include <cstdint>

namespace zovizid::device::common::rsp {

struct StreamFormat {
    double fsMHz = 0.0;
    // Also the USB alternate setting to stream with: 3 in bulk mode, else the
    // packet-rate kind (1: up to three packets per microframe, 2: one).
    uint8_t packetFormat = 0;
    int32_t formatCode = 0;  // bridge register 0x07; bit 7 set for kind 1
    int32_t samplesPerPacket = 0;
    int32_t clockDivider = 0;  // 4 to 16
    int32_t clockSelect = 0;   // 4 to 7
    // -round(fs * 0.03) as an unsigned sample number: a synchronous update
    // scheduled above it (within ~30 ms of the counter's wrap) is deferred.
    int32_t syncLimit = 0;
};

// 0 and the format in out, or 3 for a rate above 12.083904 MHz.
int32_t streamFormatForRate(bool ifNotZero, bool bulk, StreamFormat& out, double fsHz);

// The two ADC clock words (out[0] to register 0x04, out[1] to 0x03); 0, or 3
// when the rate is outside 2 to 10 MHz or the integer part outside 1 to 31.
int32_t adcClockWord(int32_t clockDivider, int32_t clockSelect, uint8_t reCal, int32_t out[2], double fsHz,
                     double ppm);

}  // namespace zovizid::device::common::rsp
