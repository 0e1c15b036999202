/*
 * Passes the tuner drivers' calls on to the Rtl2832 they hand in, after a null check, and turns
 * the results into plain integers.
 */
#include "core/device/rtlsdr/TunerCallbacks.h"

#include "core/device/rtlsdr/Rtl2832.h"

namespace zovizid::device::rtlsdr {

int rtl2832_i2c_write(Rtl2832* dev, uint8_t i2cAddr, uint8_t* buffer, uint8_t len) {
    if (dev == nullptr) return -1;
    return dev->i2cWrite(i2cAddr, buffer, len);
}

int rtl2832_i2c_read(Rtl2832* dev, uint8_t i2cAddr, uint8_t* buffer, uint8_t len) {
    if (dev == nullptr) return -1;
    return dev->i2cRead(i2cAddr, buffer, len);
}

uint32_t rtl2832_tuner_xtal(Rtl2832* dev) {
    if (dev == nullptr) return 0;
    uint32_t hz = 0;
    // Only the tuner's crystal is wanted, so the first output is null.
    dev->getXtalFreq(nullptr, &hz);
    return hz;
}

int rtl2832_set_gpio_bit(Rtl2832* dev, int gpio, int value) {
    if (dev == nullptr) return -1;
    // The direction is set on each call, so callers need no setup step.
    dev->setGpioOutput(gpio);
    dev->setGpioBit(gpio, value != 0);
    return 0;
}

int rtl2832_is_model(Rtl2832* dev, const char* manufacturer, const char* product) {
    if (dev == nullptr) return 0;
    return dev->isModel(manufacturer, product) ? 1 : 0;
}

}  // namespace zovizid::device::rtlsdr
