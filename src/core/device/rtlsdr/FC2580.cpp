// FC2580 initialisation, tuning with its band register lists, and the IF
// filter with its calibration wait.
#include "core/device/rtlsdr/FC2580.h"

#include <cstddef>
#include <iterator>

#include "core/device/rtlsdr/TunerCallbacks.h"

namespace zovizid::device::rtlsdr {
namespace {

struct RegValue {
    uint8_t reg;
    uint8_t value;
};

// Every write is attempted even after one has failed, because `ok &=` does not short-circuit. The
// result is false when at least one write failed, and the array order is the order on the bus.
template <size_t N>
bool writeAll(Rtl2832* dev, const RegValue (&writes)[N]) {
    bool ok = true;
    for (const RegValue& w : writes) ok &= fc2580_write(dev, w.reg, w.value) != 0;
    return ok;
}

// The table scales k by a million. With the 16,384 kHz crystal, mode 1 gives 16,384 x 4151 /
// 1,000,000 = 68 for register 0x37 and mode 8 gives 54, the fraction being dropped.
struct FilterMode {
    int mode;
    uint8_t reg36;
    uint32_t k;  // register 0x37 = crystal kHz x k / 1,000,000
    uint8_t reg39;
};
constexpr FilterMode kFilterModes[] = {
    {1, 0x1C, 4151, 0x00}, {6, 0x18, 4400, 0x00}, {7, 0x18, 3910, 0x80}, {8, 0x18, 3300, 0x80}};
constexpr int kCalibrationTries = 5;

constexpr RegValue kInitStart[] = {
    {0x00, 0x00}, {0x12, 0x86}, {0x14, 0x5C}, {0x16, 0x3C}, {0x1F, 0xD2}, {0x09, 0xD7},
    {0x0B, 0xD5}, {0x0C, 0x32}, {0x0E, 0x43}, {0x21, 0x0A}, {0x22, 0x82},
};
constexpr RegValue kInitMode1[] = {{0x45, 0x10}, {0x4C, 0x00}};
constexpr RegValue kInitMode2[] = {{0x45, 0x20}, {0x4C, 0x02}};
constexpr RegValue kInitEnd[] = {{0x3F, 0x88}, {0x02, 0x0E}, {0x58, 0x14}};
constexpr int kInitFilterMode = 8;

enum class Band { Vhf, Uhf, L };

constexpr uint32_t kVhfUpToKhz = 400'000;
constexpr uint32_t kUhfUpToKhz = 1'000'000;

constexpr RegValue kUhfStart[] = {{0x25, 0xF0}, {0x27, 0x77}, {0x28, 0x53}, {0x29, 0x60},
                                  {0x30, 0x09}, {0x50, 0x8C}, {0x53, 0x50}};
constexpr RegValue kUhfLow[] = {{0x5F, 0x13}, {0x61, 0x07}, {0x62, 0x06}, {0x67, 0x06},
                                {0x68, 0x08}, {0x69, 0x10}, {0x6A, 0x12}};
constexpr RegValue kUhfMid[] = {{0x5F, 0x15}, {0x61, 0x03}, {0x62, 0x03}, {0x67, 0x03},
                                {0x68, 0x05}, {0x69, 0x0C}, {0x6A, 0x0E}};
constexpr RegValue kUhfHigh[] = {{0x5F, 0x15}, {0x61, 0x07}, {0x62, 0x06}, {0x67, 0x07},
                                 {0x68, 0x09}, {0x69, 0x10}, {0x6A, 0x12}};
constexpr RegValue kUhfEnd[] = {{0x63, 0x15}, {0x6B, 0x0B}, {0x6C, 0x0C},
                                {0x6D, 0x78}, {0x6E, 0x32}, {0x6F, 0x14}};
constexpr uint32_t kUhfLowUpToKhz = 537'999;
constexpr uint32_t kUhfMidUpToKhz = 793'999;
// Not the same edge as kUhfMidUpToKhz: at exactly 794,000 kHz the kUhfHigh list goes out, yet
// register 0x2D still gets 0x9F.
constexpr uint32_t kUhfReg2dUpToKhz = 794'000;

constexpr RegValue kVhf[] = {
    {0x27, 0x77}, {0x28, 0x33}, {0x29, 0x40}, {0x30, 0x09}, {0x50, 0x8C}, {0x53, 0x50}, {0x5F, 0x0F},
    {0x61, 0x07}, {0x62, 0x00}, {0x63, 0x15}, {0x67, 0x03}, {0x68, 0x05}, {0x69, 0x10}, {0x6A, 0x12},
    {0x6B, 0x08}, {0x6C, 0x0A}, {0x6D, 0x78}, {0x6E, 0x32}, {0x6F, 0x54},
};
constexpr RegValue kLBand[] = {
    {0x2B, 0x70}, {0x2C, 0x37}, {0x2D, 0xE7}, {0x30, 0x09}, {0x44, 0x20}, {0x50, 0x8C}, {0x53, 0x50},
    {0x5F, 0x0F}, {0x61, 0x0F}, {0x62, 0x00}, {0x63, 0x13}, {0x67, 0x00}, {0x68, 0x02}, {0x69, 0x0C},
    {0x6A, 0x0E}, {0x6B, 0x08}, {0x6C, 0x0A}, {0x6D, 0xA0}, {0x6E, 0x50}, {0x6F, 0x14},
};

struct BandSetting {
    Band band;
    // VCO kHz = tuned kHz x this, so 100,000 kHz in the VHF band gives 1,200,000.
    uint32_t vcoMultiplier;
    uint8_t reg02;  // with bit 3 cleared when the VCO runs below 2.6 GHz
    int filterMode;
};
constexpr BandSetting kVhfSetting = {Band::Vhf, 12, 0x8E, 7};
constexpr BandSetting kUhfSetting = {Band::Uhf, 4, 0x0E, 8};
constexpr BandSetting kLBandSetting = {Band::L, 2, 0x4E, 1};
constexpr uint32_t kLowVcoBelowKhz = 2'600'000;

// Both edges belong to the lower band: 400,000 kHz is VHF and 400,001 is UHF; 1,000,000 is UHF and
// 1,000,001 is L.
const BandSetting& bandFor(uint32_t fKhz) {
    if (fKhz > kUhfUpToKhz) return kLBandSetting;
    if (fKhz <= kVhfUpToKhz) return kVhfSetting;
    return kUhfSetting;
}

bool writeBandList(Rtl2832* dev, Band band, uint32_t fKhz) {
    switch (band) {
        case Band::Vhf:
            return writeAll(dev, kVhf);
        case Band::L:
            return writeAll(dev, kLBand);
        case Band::Uhf:
            break;
    }
    // UHF sends three lists: a common start, one of three chosen by frequency, and a common end.
    bool ok = writeAll(dev, kUhfStart);
    if (fKhz <= kUhfLowUpToKhz)
        ok &= writeAll(dev, kUhfLow);
    else if (fKhz <= kUhfMidUpToKhz)
        ok &= writeAll(dev, kUhfMid);
    else
        ok &= writeAll(dev, kUhfHigh);
    // The call stands before the && so that the end list goes out even when an earlier write
    // failed.
    return writeAll(dev, kUhfEnd) && ok;
}

}  // namespace

int fc2580_write(Rtl2832* dev, uint8_t reg, uint8_t value) {
    uint8_t data[2] = {reg, value};
    return rtl2832_i2c_write(dev, kFc2580I2cAddr, data, 2) < 0 ? 0 : 1;
}

// Sends the register number, then reads one byte back. *out is assigned only when both transfers
// succeed.
int fc2580_read(Rtl2832* dev, uint8_t reg, uint8_t* out) {
    uint8_t data = reg;
    if (rtl2832_i2c_write(dev, kFc2580I2cAddr, &data, 1) < 0) return 0;
    if (rtl2832_i2c_read(dev, kFc2580I2cAddr, &data, 1) < 0) return 0;
    *out = data;
    return 1;
}

// A mode that is not in kFilterModes leaves 0x36, 0x37 and 0x39 as they were, but the calibration
// polling below still runs.
int fc2580_program_filter(Rtl2832* dev, int filterMode, uint32_t xtalKhz) {
    bool ok = true;
    for (const FilterMode& m : kFilterModes) {
        if (m.mode != filterMode) continue;
        ok &= fc2580_write(dev, 0x36, m.reg36) != 0;
        ok &= fc2580_write(dev, 0x37,
                           static_cast<uint8_t>(static_cast<uint64_t>(xtalKhz) * m.k / 1'000'000)) != 0;
        ok &= fc2580_write(dev, 0x39, m.reg39) != 0;
        ok &= fc2580_write(dev, 0x2E, 0x09) != 0;
    }
    // The filter calibrates itself; bits 7 and 6 of 0x2F say it is done.
    for (int attempt = 0; attempt < kCalibrationTries; ++attempt) {
        uint8_t status = 0;
        const bool read = fc2580_read(dev, 0x2F, &status) != 0;
        ok &= read;
        // Both bits must be set. Otherwise, or after a failed read, 0x2E goes to 0x01 and back to
        // 0x09 before the next of at most five reads. Running out of tries does not change the
        // result, which covers transfers only.
        if (read && (status & 0xC0) == 0xC0) break;
        ok &= fc2580_write(dev, 0x2E, 0x01) != 0;
        ok &= fc2580_write(dev, 0x2E, 0x09) != 0;
    }
    ok &= fc2580_write(dev, 0x2E, 0x01) != 0;
    return ok ? 1 : 0;
}

// Modes 1 and 2 differ in registers 0x45 and 0x4C; with another mode neither is written. The
// filter is programmed last, after the register lists.
int fc2580_init_regs(Rtl2832* dev, int mode, uint32_t xtalKhz) {
    bool ok = writeAll(dev, kInitStart);
    if (mode == 1) ok &= writeAll(dev, kInitMode1);
    if (mode == 2) ok &= writeAll(dev, kInitMode2);
    ok &= writeAll(dev, kInitEnd);
    ok &= fc2580_program_filter(dev, kInitFilterMode, xtalKhz) != 0;
    return ok ? 1 : 0;
}

// Computes the PLL words first, then writes the band list, the filter, and the PLL registers. The
// band's own filter mode is programmed on every call, so a mode chosen with fc2580_set_bandwidth
// lasts only until the next tuning.
int fc2580_program_freq(Rtl2832* dev, uint32_t fKhz, uint32_t xtalKhz) {
    const BandSetting& band = bandFor(fKhz);
    const uint32_t vco = fKhz * band.vcoMultiplier;

    // Reference divider r and the comparison frequency c it gives.
    uint32_t r = 1, c = xtalKhz;
    uint8_t reg18Divider = 0x00;
    // The divider keeps n, computed below, from falling under 76 unless the VCO is so low that
    // even r = 4 cannot. With the 16,384 kHz crystal the limits are 2,490,368 and 1,245,184 kHz.
    if (vco < 152 * xtalKhz) {
        if (vco >= 76 * xtalKhz) {
            r = 2;
            reg18Divider = 0x10;
        } else {
            r = 4;
            reg18Divider = 0x20;
        }
        c = xtalKhz / r;
    }
    // The VCO is split as 2c x (n + k / 2^20). For 100,000 kHz the VCO is 1,200,000, r is 4 and c
    // is 4096, so n = 146, rem = 3968 and k = 3968 x 65,536 / 512 = 507,904 (0x7C000).
    const uint32_t n = (vco / 2) / c;
    const uint32_t rem = vco - n * 2 * c;
    const uint64_t scaled = static_cast<uint64_t>(rem) << 16;
    const uint32_t step = (2 * c) >> 4;
    uint32_t k = static_cast<uint32_t>(scaled / step);
    // Rounds k to nearest: c >> 4 is half of step.
    if (scaled % step >= (c >> 4)) ++k;

    // For UHF the switch falls at 650,000 kHz: below it 0x0E becomes 0x06.
    const auto reg02 = static_cast<uint8_t>(vco < kLowVcoBelowKhz ? band.reg02 & ~0x08 : band.reg02);

    bool ok = writeBandList(dev, band.band, fKhz);
    ok &= fc2580_program_filter(dev, band.filterMode, xtalKhz) != 0;
    if (xtalKhz > 27'999) ok &= fc2580_write(dev, 0x4B, 0x22) != 0;
    ok &= fc2580_write(dev, 0x02, reg02) != 0;
    // The top four bits of the 20-bit k share this register with the divider code. In the 100,000
    // kHz example it gets 0x07 + 0x20 = 0x27.
    ok &= fc2580_write(dev, 0x18, static_cast<uint8_t>((k >> 16) + reg18Divider)) != 0;
    ok &= fc2580_write(dev, 0x1A, static_cast<uint8_t>((k >> 8) & 0xFF)) != 0;
    ok &= fc2580_write(dev, 0x1B, static_cast<uint8_t>(k & 0xFF)) != 0;
    ok &= fc2580_write(dev, 0x1C, static_cast<uint8_t>(n)) != 0;
    // The L list carries its own value for 0x2D, and the VHF list does not write it.
    if (band.band == Band::Uhf) ok &= fc2580_write(dev, 0x2D, fKhz <= kUhfReg2dUpToKhz ? 0x9F : 0x8F) != 0;
    return ok ? 1 : 0;
}

int fc2580_init(Rtl2832* dev) {
    // The inner routines return 1 for success and the entry points return 0, hence the inversion.
    return fc2580_init_regs(dev, 2, kFc2580XtalKhz) != 0 ? 0 : 1;
}

int fc2580_set_freq_hz(Rtl2832* dev, uint32_t hz) {
    // The sum is made in 64 bits because hz + 500 could wrap near the top of the 32-bit range.
    // 100,000,499 Hz gives 100,000 kHz and 100,000,500 gives 100,001.
    const auto fKhz = static_cast<uint32_t>((static_cast<uint64_t>(hz) + 500) / 1000);
    return fc2580_program_freq(dev, fKhz, kFc2580XtalKhz) != 0 ? 0 : 1;
}

int fc2580_set_bandwidth(Rtl2832* dev, int filterMode) {
    return fc2580_program_filter(dev, filterMode, kFc2580XtalKhz) != 0 ? 0 : 1;
}

}  // namespace zovizid::device::rtlsdr
