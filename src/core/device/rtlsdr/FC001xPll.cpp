// The PLL procedure the FC0012 and FC0013 share, and their register access.
#include <cstdio>

#include "core/device/rtlsdr/FC001x.h"
#include "core/device/rtlsdr/TunerCallbacks.h"

namespace zovizid::device::rtlsdr::fc001x {
namespace {

constexpr uint64_t kHighVcoAboveHz = 3'059'999'999;
constexpr uint8_t kHighVcoBit = 0x08;
// The crystal is divided by 2000 below; a crystal this small (a crystal
// correction near -1e6 ppm) would divide by zero.
constexpr uint32_t kMinXtalHz = 2000;

uint8_t bandwidthBits(uint32_t bandwidthHz) {
    switch (bandwidthHz) {
        case 6'000'000:
            return 0xA0;
        case 7'000'000:
            return 0x60;
        default:
            return 0x20;
    }
}

const Band& bandFor(const Chip& chip, uint32_t hz) {
    for (int i = 0; i < chip.bandCount - 1; ++i)
        if (hz <= chip.bands[i].upToHz) return chip.bands[i];
    return chip.bands[chip.bandCount - 1];
}

int refuse(const Chip& chip, uint32_t hz) {
    std::fprintf(stderr, "%s no valid PLL combination found for %u Hz!\n", chip.tag, hz);
    return -1;
}

}  // namespace

int readReg(Rtl2832* dev, uint8_t reg, uint8_t* value) {
    uint8_t data = reg;
    if (rtl2832_i2c_write(dev, kFc001xI2cAddr, &data, 1) < 0) return -1;
    if (rtl2832_i2c_read(dev, kFc001xI2cAddr, &data, 1) < 0) return -1;
    *value = data;
    return 0;
}

int writeReg(Rtl2832* dev, uint8_t reg, uint8_t value) {
    uint8_t data[2] = {reg, value};
    return rtl2832_i2c_write(dev, kFc001xI2cAddr, data, 2) < 0 ? -1 : 0;
}

int writeImage(Rtl2832* dev, const uint8_t* image, int count) {
    for (int i = 0; i < count; ++i)
        if (writeReg(dev, static_cast<uint8_t>(0x01 + i), image[i]) != 0) return -1;
    return 0;
}

int programPll(Rtl2832* dev, const Chip& chip, uint32_t hz, uint32_t bandwidthHz) {
    const Band& band = bandFor(chip, hz);
    // The VCO is computed in 64 bits: in 32 it wraps for the top bands
    // (above about 1.07 GHz on the FC0012, 2.15 GHz on the FC0013), and the
    // chips report no lock that would catch the wrong frequency.
    const uint64_t vco = static_cast<uint64_t>(hz) * band.multiplier;
    const uint32_t xtal = rtl2832_tuner_xtal(dev);
    if (vco > UINT32_MAX || xtal < kMinXtalHz) return refuse(chip, hz);
    const bool highVco = vco > kHighVcoAboveHz;

    const uint32_t half = xtal / 2;
    const uint64_t rem = vco % half;
    auto xdiv = static_cast<uint16_t>(vco / half);
    if (vco - static_cast<uint64_t>(xdiv) * half >= xtal / 4) ++xdiv;  // to the nearest

    auto pm = static_cast<uint8_t>(xdiv / 8);
    auto am = static_cast<uint8_t>(xdiv % 8);
    if (am < 2) {
        am = static_cast<uint8_t>(am + 8);
        pm = static_cast<uint8_t>(pm - 1);
    }
    if (pm > 31) {
        am = static_cast<uint8_t>(am + 8 * (pm - 31));
        pm = 31;
    }
    if (am > 15 || pm <= 10) return refuse(chip, hz);

    auto xin = static_cast<uint16_t>((static_cast<uint32_t>(static_cast<uint16_t>(rem / 1000)) * 32768u) /
                                     (xtal / 2000));
    if (xin > 0x3FFF) xin = static_cast<uint16_t>(xin - 0x8000);

    uint8_t reg06 =
        static_cast<uint8_t>((highVco ? kHighVcoBit : 0) | band.reg06Bit1 | bandwidthBits(bandwidthHz));
    const uint8_t pll[][2] = {
        {0x01, am},
        {0x02, pm},
        {0x03, static_cast<uint8_t>(xin >> 8)},
        {0x04, static_cast<uint8_t>(xin & 0xFF)},
        {0x05, band.reg05},
        {0x06, reg06},
    };
    for (const auto& w : pll)
        if (writeReg(dev, w[0], w[1]) != 0) return -1;

    if (chip.isFc0013) {
        uint8_t r11 = 0;
        if (readReg(dev, 0x11, &r11) != 0) return -1;
        r11 = band.multiplier == 64 ? static_cast<uint8_t>(r11 | 0x04) : static_cast<uint8_t>(r11 & ~0x04);
        if (writeReg(dev, 0x11, r11) != 0) return -1;
    }

    // Start the VCO calibration and read where the VCO ended up.
    if (writeReg(dev, 0x0E, 0x80) != 0 || writeReg(dev, 0x0E, 0x00) != 0 || writeReg(dev, 0x0E, 0x00) != 0)
        return -1;
    uint8_t r0e = 0;
    if (readReg(dev, 0x0E, &r0e) != 0) return -1;

    if (highVco && (r0e & 0x3F) > 60)
        reg06 = static_cast<uint8_t>(reg06 & ~kHighVcoBit);
    else if (!highVco && (r0e & 0x3E) == 0)
        reg06 = static_cast<uint8_t>(reg06 | kHighVcoBit);
    else
        return 0;
    if (writeReg(dev, 0x06, reg06) != 0 || writeReg(dev, 0x0E, 0x80) != 0) return -1;
    return writeReg(dev, 0x0E, 0x00);
}

}  // namespace zovizid::device::rtlsdr::fc001x
