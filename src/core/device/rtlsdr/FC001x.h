// The Fitipower FC0012 and FC0013 tuners behind an RTL2832U, both at I2C
// address 0xC6. They keep no state: every function takes the RTL2832U and
// reads back from the chip what it needs. The chip is reached only through
// the RTL2832U callbacks, with the I2C repeater already on. Results: 0, or
// -1 for a failed transfer or a frequency the PLL cannot make. Messages go
// to standard error.
#pragma once

#include <cstdint>

namespace zovizid::device::rtlsdr {

class Rtl2832;

constexpr uint8_t kFc001xI2cAddr = 0xC6;

int fc0012_init(Rtl2832* dev);
int fc0012_set_freq(Rtl2832* dev, uint32_t hz, uint32_t bandwidthHz);
int fc0012_set_gain(Rtl2832* dev, int gainTenthsDb);

int fc0013_init(Rtl2832* dev);
int fc0013_set_freq(Rtl2832* dev, uint32_t hz, uint32_t bandwidthHz);
int fc0013_set_gain(Rtl2832* dev, int gainTenthsDb);
// Not used by the tuner table.
int fc0013_adjust_reg10(Rtl2832* dev, int delta);
int fc0013_reset_reg10(Rtl2832* dev);
int fc0013_set_reg0d_bit3(Rtl2832* dev, int on);

// Shared by both chips.
namespace fc001x {

// One row of a chip's band table; the last row has no upper bound.
struct Band {
    uint32_t upToHz;  // inclusive
    uint8_t multiplier;
    uint8_t reg05;
    uint8_t reg06Bit1;  // 0 or 0x02
};

struct Chip {
    const char* tag;  // "[FC0012]" or "[FC0013]"
    const Band* bands;
    int bandCount;
    bool isFc0013;
};

int readReg(Rtl2832* dev, uint8_t reg, uint8_t* value);         // 0 or -1
int writeReg(Rtl2832* dev, uint8_t reg, uint8_t value);         // 0 or -1
int writeImage(Rtl2832* dev, const uint8_t* image, int count);  // registers 0x01 on
// Programs the PLL for hz, checks the VCO's range and switches VCO when the
// chip asks for it.
int programPll(Rtl2832* dev, const Chip& chip, uint32_t hz, uint32_t bandwidthHz);

}  // namespace fc001x
}  // namespace zovizid::device::rtlsdr
