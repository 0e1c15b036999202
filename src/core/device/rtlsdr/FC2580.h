// The FCI FC2580 tuner behind an RTL2832U, at I2C address 0xAC. It keeps no
// state: every function takes the RTL2832U. The chip is reached only through
// the RTL2832U callbacks, with the I2C repeater already on. The driver works
// in kHz with the chip's 16,384 kHz crystal. No message is logged.
#pragma once

#include <cstdint>

namespace zovizid::device::rtlsdr {

class Rtl2832;

constexpr uint8_t kFc2580I2cAddr = 0xAC;
constexpr uint32_t kFc2580XtalKhz = 16'384;

// Entry points: 0 on success, 1 when any transfer failed.
int fc2580_init(Rtl2832* dev);
int fc2580_set_freq_hz(Rtl2832* dev, uint32_t hz);       // rounded to the nearest kHz
int fc2580_set_bandwidth(Rtl2832* dev, int filterMode);  // 1, 6, 7 or 8

// Inner routines: 1 when every transfer succeeded, else 0. A failure does
// not stop a sequence.
int fc2580_init_regs(Rtl2832* dev, int mode, uint32_t xtalKhz);
int fc2580_program_freq(Rtl2832* dev, uint32_t fKhz, uint32_t xtalKhz);
int fc2580_program_filter(Rtl2832* dev, int filterMode, uint32_t xtalKhz);
int fc2580_write(Rtl2832* dev, uint8_t reg, uint8_t value);
int fc2580_read(Rtl2832* dev, uint8_t reg, uint8_t* out);

}  // namespace zovizid::device::rtlsdr
