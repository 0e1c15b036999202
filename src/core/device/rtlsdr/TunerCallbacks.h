// How the tuner drivers, which are plain functions, reach the RTL2832U: its
// I2C master, the corrected tuner crystal, its GPIOs and the dongle's strings.
// The Rtl2832 is the device handle; a null handle is refused.
#pragma once

#include <cstdint>

namespace zovizid::device::rtlsdr {

class Rtl2832;

// One I2C transfer; the number of bytes moved or a negative USB error; -1
// for a null handle. A register write puts the register in buffer[0].
int rtl2832_i2c_write(Rtl2832* dev, uint8_t i2cAddr, uint8_t* buffer, uint8_t len);
int rtl2832_i2c_read(Rtl2832* dev, uint8_t i2cAddr, uint8_t* buffer, uint8_t len);
// The corrected tuner crystal in Hz; 0 for a null handle.
uint32_t rtl2832_tuner_xtal(Rtl2832* dev);
// Makes the pin an output and sets or clears it; 0, or -1 for a null handle.
int rtl2832_set_gpio_bit(Rtl2832* dev, int gpio, int value);
// 1 when the dongle's manufacturer and product strings are exactly these.
int rtl2832_is_model(Rtl2832* dev, const char* manufacturer, const char* product);

}  // namespace zovizid::device::rtlsdr
